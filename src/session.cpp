/*
 * Puts the public Session in front of a private core that does the work. Calls go down to the
 * core, and its signals come back up through connections made once in the constructor. Arguments
 * passed as pointers are checked for null here, so the core receives only non-null ones.
 * Registration has an extra step: the application is asked for its certificate first, and the core
 * is called with the answer.
 */
#include <korvane/session.h>

#include "session_p.h"

#include <korvane/accountinformation.h>
#include <korvane/acknowledgement.h>
#include <korvane/applicationsettings.h>
#include <korvane/authenticator.h>
#include <korvane/channel.h>
#include <korvane/channelaffiliations.h>
#include <korvane/channelconfiguration.h>
#include <korvane/channelmessage.h>
#include <korvane/pointtopointmessage.h>
#include <korvane/receipt.h>
#include <korvane/requestid.h>
#include <korvane/sessionstate.h>
#include <korvane/subscriber.h>
#include <korvane/version.h>

#include <QPointer>

#include <memory>

namespace Korvane {

// The session takes no parent, so whoever creates it also owns it. The core is built before the
// connections below exist, so a signal emitted in the core's constructor would not be forwarded.
Session::Session()
    : QObject(nullptr)
    , d(new SessionPrivate(this))
{
    connect(d, &SessionPrivate::stateChanged, this, &Session::stateChanged);
    // The application fills in the authenticator by reference, so this hop must stay a direct call
    // inside the core's emission. It is one while the core emits in the session's own thread; a
    // queued hop could not bring the answer back.
    connect(d, &SessionPrivate::authenticationRequired, this, &Session::authenticationRequired);
    connect(d, &SessionPrivate::channelAffiliationsReceived, this, &Session::channelAffiliationsReceived);
    connect(d, &SessionPrivate::channelConfigurationReceived, this, &Session::channelConfigurationReceived);
    connect(d, &SessionPrivate::channelCreated, this, &Session::channelCreated);
    connect(d, &SessionPrivate::channelDeleted, this, &Session::channelDeleted);
    connect(d, &SessionPrivate::channelSubscribed, this, &Session::channelSubscribed);
    connect(d, &SessionPrivate::channelSubscribersReceived, this, &Session::channelSubscribersReceived);
    connect(d, &SessionPrivate::channelUnsubscribed, this, &Session::channelUnsubscribed);
    connect(d, &SessionPrivate::pointToPointMessageSent, this, &Session::pointToPointMessageSent);
    connect(d, &SessionPrivate::channelMessageSent, this, &Session::channelMessageSent);
    connect(d, &SessionPrivate::discoveredChannelsReceived, this, &Session::discoveredChannelsReceived);
    connect(d, &SessionPrivate::receiptReceived, this, &Session::receiptReceived);
    // Both classes overload received(), so qOverload has to name the signal on each side. The core
    // passes a reference and Session a value, which is why the two signatures differ.
    connect(d, qOverload<const PointToPointMessage &>(&SessionPrivate::received),
            this, qOverload<PointToPointMessage>(&Session::received));
    connect(d, qOverload<const ChannelMessage &>(&SessionPrivate::received),
            this, qOverload<ChannelMessage>(&Session::received));
    connect(d, &SessionPrivate::subscribedChannelsReceived, this, &Session::subscribedChannelsReceived);
    connect(d, &SessionPrivate::subscriptionChanged, this, &Session::subscriptionChanged);
    connect(d, &SessionPrivate::channelAffiliationsModified, this, &Session::channelAffiliationsModified);
    connect(d, &SessionPrivate::messageSendingCancelled, this, &Session::messageSendingCancelled);
    // This signal and settingsReceived below carry a different name on the public side.
    connect(d, &SessionPrivate::accountInformation, this, &Session::accountInformationReceived);
    connect(d, &SessionPrivate::settingsReceived, this, &Session::applicationSettingsReceived);
}

// The session core is a QObject child: the QObject base deletes it.
Session::~Session() = default;

void Session::registerApplication()
{
    // The application answers inside the emission; the authenticator lives only during this call.
    const std::unique_ptr<Authenticator> authenticator(new Authenticator);
    // QPointer becomes null when the session is destroyed, so the check after the emission reads a
    // local variable and not a member of an object that may be gone.
    const QPointer<Session> alive(this);
    // With no slot connected, or none that sets a certificate, registration still goes on with
    // what a new Authenticator returns.
    Q_EMIT authenticationRequired(*authenticator);
    if (alive) // a slot may have destroyed the session
        d->registerApplication(authenticator->getCertificate());
}

void Session::unregisterApplication()
{
    d->unregisterApplication();
}

void Session::getApplicationSettings()
{
    d->getApplicationSettings();
}

// A null pointer is ignored without a signal or a return value to tell the caller.
void Session::setApplicationSettings(const ApplicationSettings *settings)
{
    if (settings)
        d->setApplicationSettings(settings);
}

SessionState Session::state() const
{
    return d->state();
}

void Session::getAccountInformation()
{
    d->getAccountInformation();
}

RequestId Session::createChannel(const QString &name, const ChannelConfiguration *configuration)
{
    // A copy (cheap: the data is shared), so that the caller's configuration stays as it was.
    ChannelConfiguration request = configuration ? *configuration : ChannelConfiguration();
    // The name argument wins over a path already in the configuration: with name "b" and a
    // configuration for "a", the request asks for "b" and the caller's object still says "a".
    request.setChannelPath(name);
    return d->createChannel(&request);
}

// Requests that need nothing but a path share one core call, and the MessageBuilder code selects
// the kind. channelSubscribers() is the exception and has a core method of its own.
RequestId Session::deleteChannel(const QString &path)
{
    return d->channelRequest(MessageBuilder::DeleteChannelRequest, path);
}

RequestId Session::subscribeChannel(const QString &path)
{
    return d->channelRequest(MessageBuilder::SubscribeChannelRequest, path);
}

RequestId Session::unsubscribeChannel(const QString &path)
{
    return d->channelRequest(MessageBuilder::UnsubscribeChannelRequest, path);
}

RequestId Session::subscribedChannels()
{
    return d->channelRequest(MessageBuilder::SubscribedChannelsRequest, QString(""));
}

RequestId Session::channelConfiguration(const QString &path)
{
    return d->channelRequest(MessageBuilder::ChannelConfigurationRequest, path);
}

RequestId Session::channelAffiliations(const QString &path)
{
    return d->channelRequest(MessageBuilder::ChannelAffiliationsRequest, path);
}

RequestId Session::discoverChannels(const QString &path)
{
    return d->channelRequest(MessageBuilder::DiscoverChannelsRequest, path);
}

RequestId Session::channelSubscribers(const QString &path)
{
    return d->channelSubscribers(path);
}

// A null message sends nothing and yields a default RequestId, whose id() is empty; callers can
// tell the refusal by that.
RequestId Session::sendMessage(const PointToPointMessage *message)
{
    return message ? d->sendMessage(message) : RequestId();
}

RequestId Session::sendMessage(const ChannelMessage *message)
{
    return message ? d->sendMessage(message) : RequestId();
}

void Session::cancelMessageSending(QList<RequestId> messages)
{
    d->cancelMessageSending(messages);
}

bool Session::sendReceipt(const Message *message)
{
    return message ? d->sendReceipt(message) : false;
}

RequestId Session::modifyChannelAffiliations(const ChannelAffiliations *affiliations)
{
    return affiliations ? d->modifyChannelAffiliations(affiliations) : RequestId();
}

QString Session::version() const
{
    // The macro is expanded when this source is compiled, so the result is the version of the
    // built library, even if the application was compiled against other headers.
    return QStringLiteral(KORVANE_VERSION_STRING);
}

void Session::markConsumed(const QStringList &messageIds)
{
    d->markConsumed(messageIds);
}

} // namespace Korvane
