#ifndef KORVANE_ENGINECONTEXT_H
#define KORVANE_ENGINECONTEXT_H

#include "clientconnection.h"

#include <korvane/localengineoptions.h>

#include <QString>

class XmppBaseMessage;

namespace Korvane {

/*!
    \class Korvane::EngineContext
    \internal
    \brief What the engine's services (the router, the channel service, registration) need of
    the engine: its options, who may receive messages, and sending.

    Sending fills in the connection's IPC id and, where the message has none, its application
    id.
*/
class EngineContext
{
public:
    virtual ~EngineContext() = default;

    /*! Returns the engine's options, fixed while it runs. */
    virtual const LocalEngineOptions &options() const = 0;
    /*! Returns whether \a applicationId is in the registry. */
    virtual bool isKnownApplication(const QString &applicationId) const = 0;
    /*! Returns whether \a applicationId is connected and registered, so that it may receive. */
    virtual bool isDeliverable(const QString &applicationId) const = 0;
    /*!
        Hands the notice \a message to \a applicationId: it waits in the application's held
        queue until its library acknowledged it. Returns whether it was taken.
    */
    virtual bool sendToApplication(const QString &applicationId, XmppBaseMessage *message) = 0;
    /*!
        Sends \a message, a \a frame, to \a connection (null is allowed); returns whether it went
        out.
    */
    virtual bool send(ClientConnection *connection, XmppBaseMessage *message,
                      ClientConnection::Frame frame = ClientConnection::Frame::Reply) = 0;
    /*! Returns the connection registered as \a applicationId that may receive, or null. */
    virtual ClientConnection *deliverableConnection(const QString &applicationId) const = 0;
    /*!
        Commits what changed to the database, then writes out every connection's output: called
        at the end of everything that changed state outside a client's read pass.
    */
    virtual void writeOut() = 0;

    /*! Returns the account's full JID. */
    QString accountJid() const { return options().accountJid; }
    /*! Returns the account's JID without resource. */
    QString bareAccountJid() const { return options().accountJid.section(QLatin1Char('/'), 0, 0); }
};

} // namespace Korvane

#endif // KORVANE_ENGINECONTEXT_H
