#ifndef KORVANE_LOCALENGINEOPTIONS_H
#define KORVANE_LOCALENGINEOPTIONS_H

#include <korvane/korvanelocalengine_export.h>

#include <QSharedDataPointer>
#include <QString>

#include <functional>

namespace Korvane {

class LocalEngineOptionsPrivate;

/*!
    \class Korvane::LocalEngineOptions
    \brief The settings and bounds of a LocalEngine, fixed when it starts.

    A record: every option has a default that suits a desktop session, and the bounds keep one
    application from growing the engine without limit. docs/engine.md explains each bound.

    The options below are public members. Options added later are kept behind the d-pointer and
    reached through a getter and a setter, so that adding one keeps the binary interface.
*/
class KORVANELOCALENGINE_EXPORT LocalEngineOptions
{
public:
    /*!
        What a commit of the engine's state survives once the engine acted on it (answered a
        send, for one). docs/engine.md, "The database", says what each choice costs.
    */
    enum Durability {
        SurvivesCrash,       //!< a crash of the engine; a power failure may lose the commits since the last fold
        SurvivesPowerFailure //!< a power failure too: every commit is synced to the disk first
    };

    /*! Constructs the default options. */
    LocalEngineOptions();
    /*! Constructs a copy of \a other. */
    LocalEngineOptions(const LocalEngineOptions &other);
    /*! Moves \a other into a new object. */
    LocalEngineOptions(LocalEngineOptions &&other) noexcept;
    /*! Destroys the options. */
    ~LocalEngineOptions();
    /*! Assigns \a other to these options. */
    LocalEngineOptions &operator=(const LocalEngineOptions &other);
    /*! Moves \a other into these options. */
    LocalEngineOptions &operator=(LocalEngineOptions &&other) noexcept;

    /*! The name of the local server the applications connect to. */
    QString serverName = QStringLiteral("ZEL_IPC_APP");
    /*! The full JID of the one account the engine serves. */
    QString accountJid = QStringLiteral("user@localhost.localdomain/engine");
    /*! The JSON registry of applications; empty keeps the registry in memory only. */
    QString registryFile;
    /*!
        The directory for the engine's own files (its database and the notification icons);
        empty makes the engine use a private temporary directory that it removes when it stops.
    */
    QString stateDirectory;

    /*! Connections beyond this number are closed as soon as they are accepted. */
    int maximumClients = 64;
    /*!
        Milliseconds a connection may stay without a registration before it is closed, so that
        idle sockets cannot hold every client slot.
    */
    int registrationTimeout = 10 * 1000;
    /*!
        Bytes of partial frames the engine holds for all clients together; the client whose
        frame would pass it is closed.
    */
    qint64 maximumPartialFrameBytes = 64 * 1024 * 1024;
    /*!
        A last resort: a client whose unsent output exceeds this many bytes is disconnected.
        Flow control keeps the output far below it.
    */
    qint64 maximumOutgoingBytes = 8 * 1024 * 1024;
    /*!
        Messages and notices in the engine's care per receiving application: held for it, or
        written and not yet acknowledged by its library. A send past it is refused (error 8).
    */
    int maximumHeldMessages = 4096;
    /*! Bytes of message text (UTF-16) in the engine's care per receiving application. */
    qint64 maximumHeldBytes = 16 * 1024 * 1024;
    /*! Milliseconds a held message waits for its receiver before it times out. */
    int heldMessageTimeToLive = 60 * 60 * 1000;
    /*! Milliseconds an application has to answer a certificate demand. */
    int certificateAnswerTimeout = 30 * 1000;
    /*! Channels the engine keeps in all. */
    int maximumChannels = 4096;
    /*! Bytes of a decoded notification icon. */
    int maximumIconBytes = 1024 * 1024;

    /*!
        The XMPP account, "user@domain". Set, it makes the engine a client of that account on its
        XMPP server, so that applications of other accounts are reachable; empty (the default)
        keeps every message on this machine. The account JID the applications see is then the
        full JID the server binds. docs/engine.md, "XMPP mode", describes the mode.
    */
    QString xmppJid() const;
    /*! Sets the XMPP account to \a jid. */
    void setXmppJid(const QString &jid);
    /*! The XMPP account's password. */
    QString xmppPassword() const;
    /*! Sets the XMPP account's password to \a password. */
    void setXmppPassword(const QString &password);
    /*! The XMPP server's host; empty (the default) means the domain of xmppJid(). */
    QString xmppServer() const;
    /*! Sets the XMPP server's host to \a host. */
    void setXmppServer(const QString &host);
    /*! The XMPP server's port; 5222 by default. */
    quint16 xmppPort() const;
    /*! Sets the XMPP server's port to \a port. */
    void setXmppPort(quint16 port);
    /*! A PEM file of certificates trusted for the server besides the system's; empty by default. */
    QString xmppCaFile() const;
    /*! Sets the CA file to \a file. */
    void setXmppCaFile(const QString &file);
    /*!
        Whether the link may go without TLS; false by default (STARTTLS is required). Allowed only
        to a loopback server: the engine refuses plain text to any other host.
    */
    bool isXmppPlainTextAllowed() const;
    /*! Allows a link without TLS to a loopback server when \a allowed is true. */
    void setXmppPlainTextAllowed(bool allowed);
    /*! The resource the engine asks the server for; "engine" by default. */
    QString xmppResource() const;
    /*! Sets the resource to \a resource. */
    void setXmppResource(const QString &resource);
    /*!
        The application that gets messages of ordinary XMPP clients (without the engine's
        element); empty by default: such messages are dropped with a log line.
    */
    QString xmppDefaultApplication() const;
    /*! Sets the application for messages of ordinary XMPP clients to \a applicationId. */
    void setXmppDefaultApplication(const QString &applicationId);
    /*!
        The publish-subscribe service (a JID such as "pubsub.example.org") that keeps the channels
        in XMPP mode, so that applications of different accounts share them; empty (the default)
        keeps the channels in the engine, as in local mode.
    */
    QString xmppPubSubService() const;
    /*! Sets the publish-subscribe service to \a jid. */
    void setXmppPubSubService(const QString &jid);
    /*! What a commit survives; SurvivesCrash by default. */
    Durability durability() const;
    /*! Sets what a commit survives to \a durability. */
    void setDurability(Durability durability);
    /*!
        Returns the clock the engine reads the time from, in milliseconds since the epoch, for
        the maximum delays, the time-to-live of held messages and the end of receipt routes;
        null (the default) reads the system's clock.
    */
    std::function<qint64()> clock() const;
    /*!
        Makes the engine read the time from \a clock, for instance one that runs ahead of the
        system's to see what an hour does; timers still wait in real time, for what this clock
        says is left.
    */
    void setClock(const std::function<qint64()> &clock);
    /*!
        Returns the listening socket handed to the engine, or -1 (the default), with which the
        engine creates its own socket named serverName.
    */
    qintptr listeningSocket() const;
    /*!
        Makes the engine serve on \a descriptor, an open local socket that already listens (as
        systemd's socket activation passes it), instead of creating one; -1 undoes it. The
        engine takes the descriptor over for one start() and leaves the socket's file in place
        when it stops, for the next engine that gets the socket.
    */
    void setListeningSocket(qintptr descriptor);

private:
    QSharedDataPointer<LocalEngineOptionsPrivate> d;
};

} // namespace Korvane

#endif // KORVANE_LOCALENGINEOPTIONS_H
