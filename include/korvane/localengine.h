#ifndef KORVANE_LOCALENGINE_H
#define KORVANE_LOCALENGINE_H

#include <korvane/korvanelocalengine_export.h>
#include <korvane/localengineoptions.h>

#include <QObject>
#include <QString>
#include <QStringList>

namespace Korvane {

class LocalEnginePrivate;

/*!
    \class Korvane::LocalEngine
    \brief A complete local messaging engine that Korvane sessions can connect to.

    The engine listens on a local server reachable by its own user only, accepts clients of the
    same user, registers applications by the certificates of its registry, and serves them: the
    account, point-to-point messages (held for applications that are not connected, with delays,
    wake-up, time-outs, receipts and cancellation), publish-subscribe channels with their access
    rules, and per-application settings. Everything lives in memory; only the registry and the
    notification icons are files. docs/engine.md describes every message it answers and every
    state and error code it sends.

    The engine runs in the thread that created it and needs a running event loop. Tests and
    applications start it in-process:
    \code
    Korvane::LocalEngine engine;
    const QString certificate = engine.addApplication(QStringLiteral("com.example.alice"));
    if (!engine.start())
        qWarning() << engine.errorString();
    \endcode
    The \c zelengined program runs the same engine as a process of its own.
*/
class KORVANELOCALENGINE_EXPORT LocalEngine : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a stopped engine with default options and the given \a parent. */
    explicit LocalEngine(QObject *parent = nullptr);
    /*! Constructs a stopped engine with \a options and the given \a parent. */
    explicit LocalEngine(const LocalEngineOptions &options, QObject *parent = nullptr);
    /*! Stops the engine and destroys it. */
    ~LocalEngine() override;

    /*! Returns the options; changes made with setOptions() apply at the next start(). */
    LocalEngineOptions options() const;
    /*! Replaces the options with \a options; ignored while the engine runs. */
    void setOptions(const LocalEngineOptions &options);

    /*!
        Reads the registry, prepares the state directory and starts listening. Returns false,
        with errorString() set, when any of that fails or when another engine already serves the
        server name.
    */
    bool start();
    /*!
        Tells every connected application that the engine goes away (connection state 0 with
        engine error code 13), closes the connections and the server and drops what is held.
    */
    void stop();
    /*! Returns whether the engine is listening. */
    bool isRunning() const;
    /*! Returns the reason of the last failure of start() or addApplication(). */
    QString errorString() const;
    /*! Returns the full path of the listening socket, empty while stopped. */
    QString fullServerName() const;

    /*!
        Registers \a applicationId with a new random certificate and returns it; the engine keeps
        only its hash (in the registry file when there is one). An application that was
        registered before gets a new certificate, and its connected sessions are asked for it.
        Returns an empty string when \a applicationId is not valid or the registry cannot be
        written. Works whether or not the engine runs.
    */
    QString addApplication(const QString &applicationId);
    /*!
        Removes \a applicationId from the registry; its connected session is asked for a
        certificate that no longer exists, and so loses its registration. Returns false, with
        errorString() set, when it was not registered or the registry cannot be written.
    */
    bool removeApplication(const QString &applicationId);
    /*!
        Returns the registered application ids, sorted; empty (with errorString() set) when the
        registry file cannot be read.
    */
    QStringList applicationIds();
    /*!
        Reads the registry file again, as the engine does by itself when the file changes on
        disk. When the file cannot be read or is not a registry, the applications read before
        stay registered and a warning is logged in the category \c korvane.engine; then it
        returns false with errorString() set.
    */
    bool reloadRegistry();
    /*!
        Asks every registered connection for its certificate again (connection state 8); each
        keeps its registration while its answer is pending and loses it if the answer does not
        match or does not come in time.
    */
    void requestCertificates();

    /*! Returns the number of open client connections. */
    int clientCount() const;
    /*! Returns the number of connections registered as an application. */
    int registeredCount() const;

Q_SIGNALS:
    /*! A client connection was accepted; clientCount() has grown. */
    void clientConnected();
    /*! A client connection closed, for whatever reason; clientCount() has shrunk. */
    void clientDisconnected();

private:
    LocalEnginePrivate *d;
    Q_DISABLE_COPY(LocalEngine)
};

} // namespace Korvane

#endif // KORVANE_LOCALENGINE_H
