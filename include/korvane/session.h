#ifndef KORVANE_SESSION_H
#define KORVANE_SESSION_H

#include <korvane/korvane_export.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace Korvane {

class AccountInformation;
class Acknowledgement;
class ApplicationSettings;
class Authenticator;
class Channel;
class ChannelAffiliations;
class ChannelConfiguration;
class ChannelMessage;
class Message;
class PointToPointMessage;
class Receipt;
class RequestId;
class SessionPrivate;
class SessionState;
class Subscriber;
enum Subscription : int;

/*!
    \class Korvane::Session
    \brief An application's whole connection to the messaging engine, in one object.

    Make one Session, hook up the signals you care about, then call its operations. None of
    them waits for the engine. Those aimed at a single channel or message hand back a RequestId
    straight away; the engine's answer turns up later in a signal whose Acknowledgement holds
    that same identifier, so the two can be matched. What the engine sends on its own initiative
    (incoming messages and receipts, changed subscriptions, a new connection state) is
    announced by signals as well.

    All signals are delivered directly, in the thread that created the Session. Two exchanges
    rely on it: the certificate question (fill the Authenticator inside authenticationRequired())
    and the receipt on demand (call Message::sendReceipt() inside the received() slot).

    Any slot may delete the Session, also one that runs inside an operation's own call
    (stateChanged() while the engine link is down, authenticationRequired() inside
    registerApplication()): the operation then returns without touching it, and what it still
    had to do is dropped.

    The Session connects to the engine in its constructor: to $KORVANE_ENGINE when it is set
    (a server name or an absolute socket path), else to the socket ZEL_IPC_APP in
    $XDG_RUNTIME_DIR or, without it, in the temporary directory. When no engine answers there,
    the installed zelengined is started on demand (not with KORVANE_NO_AUTOSTART=1). When the
    engine cannot be reached even so, the first request reports stateChanged() with
    Session::Disconnected and Session::EngineNotReachable: the Session keeps trying in the
    background as after a link loss (below), without starting the engine again. A
    registerApplication() made meanwhile is remembered and sent when the link comes up, and the
    engine's answer brings the Session to Session::Connected through stateChanged(); an
    application that has not registered yet does so when it likes. Other requests made while no
    link is up are not sent later.

    stateChanged() is emitted only when the state or its reason changes: the same state again
    (Connected after a certificate demand, one more request while the link is down) is not
    reported a second time.

    A request that returned a RequestId and that the library could not hand to the engine fails
    by itself: its own outcome signal (the one its description names) carries an
    Acknowledgement with that identifier, emitted once the call has returned and control is back
    in the event loop, never inside the call, so the identifier is known by then. The reason is
    Acknowledgement::EngineNotReachable while no link is up, and
    Acknowledgement::OutputBufferFull while the library's buffer of output not yet written to
    the engine is full (8 MiB: an engine that stopped reading). The latter leaves the link and
    the state alone, and requests succeed again once the engine reads; requests without an
    outcome signal are then dropped with one warning in the logging category "korvane.session",
    and sendReceipt() returns false. A request too large to be encoded fails the same way with
    Acknowledgement::EngineError4.

    When a link that was up goes down, stateChanged() reports Session::Disconnected with
    Session::EngineNotReachable once, also to an application that sends nothing. The Session
    then reconnects in the background: after 100 ms, then after twice the previous delay up to
    5 s, and at once when the engine's socket appears again. Until a registration holds on a new
    link (the engine's answer that brings Session::Connected), the delay keeps growing, also
    across links that the engine accepts and closes at once, and a new socket does not bring the
    next attempt forward: an engine that turns the Session away sees it, and its certificate,
    at most once per delay. On the new link it registers again with the certificate it last
    sent (unless the application unregistered, or the engine refused or replaced the
    registration since), and the engine's answer brings it back to Session::Connected through
    stateChanged(), as after registerApplication(). Every request still waiting for its outcome
    when the link went down, of whatever kind, is answered at the loss, once, in the order they
    were made, through its own signal with an Acknowledgement::Timeout (the engine may or may
    not have carried it out); a reply for it that still comes later is dropped. Messages the
    engine held meanwhile arrive after the reconnection.

    The library logs to the category "korvane.session": warnings only, unless QT_LOGGING_RULES
    asks for more ("korvane.*=true" shows its debug lines, and the engine's).

    Destroying the Session writes out what is still queued for the engine, waiting at most
    250 ms, so an engine that stopped reading does not block the thread for long.
*/
class KORVANE_EXPORT Session : public QObject
{
    Q_OBJECT

public:
    /*! The state of the link to the engine, as a SessionState carries it. */
    enum State {
        Disconnected = 0,     //!< not connected; the initial state
        Connected = 1,        //!< engine state 1 or 5, the two that bring the application id
        ConnectionState2 = 2, //!< the engine reports connection state 2
        ConnectionState3 = 3  //!< the engine reports connection state 7
    };
    Q_ENUM(State)

    /*! The reason that goes with a State. There is no value 8. */
    enum StateError {
        NoError = 0,            //!< no error
        EngineNotReachable = 1, //!< the engine link is absent or went down
        ConnectionError2 = 2,   //!< engine error code 2, 13 or 15
        ConnectionError3 = 3,   //!< engine error code 5
        ConnectionError4 = 4,   //!< engine error code 4
        ConnectionError5 = 5,   //!< engine error code 21
        ConnectionError6 = 6,   //!< engine error code 14
        ConnectionError7 = 7,   //!< engine error code 8
        ConnectionError9 = 9,   //!< engine error code 18
        ConnectionError10 = 10  //!< engine error code 20
    };
    Q_ENUM(StateError)

    /*!
        Creates a session and connects it to the engine. Nothing is reported during
        construction; a failed connection shows in the first request's stateChanged().
    */
    Session();

    /*! Destroys the session and closes its link to the engine. */
    ~Session() override;

    /*!
        Registers the application with the engine. Emits authenticationRequired() first: a
        directly connected slot sets the application's certificate on the Authenticator it is
        given. The engine answers with connection states through stateChanged().
    */
    void registerApplication();

    /*! Unregisters the application from the engine. */
    void unregisterApplication();

    /*! Asks for the application's notification settings; see applicationSettingsReceived(). */
    void getApplicationSettings();

    /*! Changes the application's notification settings. A null \a settings does nothing. */
    void setApplicationSettings(const ApplicationSettings *settings);

    /*! Returns the current state of the link to the engine. */
    SessionState state() const;

    /*! Asks for the account information; see accountInformationReceived(). */
    void getAccountInformation();

    /*!
        Creates the channel \a name with \a configuration (a default configuration when null).
        The request carries \a name as its channel path; the caller's configuration is not
        changed. The outcome arrives with channelCreated().
    */
    RequestId createChannel(const QString &name, const ChannelConfiguration *configuration = nullptr);

    /*! Deletes the channel at \a path; see channelDeleted(). */
    RequestId deleteChannel(const QString &path);

    /*! Subscribes to the channel at \a path; see channelSubscribed(). */
    RequestId subscribeChannel(const QString &path);

    /*! Unsubscribes from the channel at \a path; see channelUnsubscribed(). */
    RequestId unsubscribeChannel(const QString &path);

    /*! Lists the channels the application has subscribed to; see subscribedChannelsReceived(). */
    RequestId subscribedChannels();

    /*! Reads the configuration of the channel at \a path; see channelConfigurationReceived(). */
    RequestId channelConfiguration(const QString &path);

    /*! Reads the affiliations of the channel at \a path; see channelAffiliationsReceived(). */
    RequestId channelAffiliations(const QString &path);

    /*! Discovers the channels below \a path; see discoveredChannelsReceived(). */
    RequestId discoverChannels(const QString &path);

    /*! Lists the subscribers of the channel at \a path; see channelSubscribersReceived(). */
    RequestId channelSubscribers(const QString &path);

    /*!
        Sends a point-to-point \a message to its destination address; see
        pointToPointMessageSent(). A null \a message returns an empty RequestId.
    */
    RequestId sendMessage(const PointToPointMessage *message);

    /*!
        Publishes \a message to its channel; see channelMessageSent(). A null \a message
        returns an empty RequestId.
    */
    RequestId sendMessage(const ChannelMessage *message);

    /*!
        Cancels the sending of the messages whose send requests returned \a messages, as far as
        they have not gone out yet; see messageSendingCancelled().
    */
    void cancelMessageSending(QList<RequestId> messages);

    /*!
        Sends a delivery receipt for the received \a message to its sender. Returns true when a
        receipt request went to the engine; false for a null \a message, while the session has
        no application id from the engine yet, or when the library could not hand it to the
        engine (no link, or its output buffer full).
    */
    bool sendReceipt(const Message *message);

    /*!
        Changes the affiliations of a channel; see channelAffiliationsModified(). A null
        \a affiliations returns an empty RequestId.
    */
    RequestId modifyChannelAffiliations(const ChannelAffiliations *affiliations);

    /*! Returns the version of the library, as KORVANE_VERSION_STRING in korvane/version.h. */
    QString version() const;

    /*! Marks the received messages with the identifiers \a messageIds as consumed. */
    void markConsumed(const QStringList &messageIds);

Q_SIGNALS:
    /*!
        The engine needs the application's certificate. A directly connected slot sets it on
        \a certificate, which lives only during the emission.
    */
    void authenticationRequired(Korvane::Authenticator &certificate);

    /*! The state of the link to the engine changed to \a state. */
    void stateChanged(Korvane::SessionState state);

    /*! The outcome \a ack of creating the channel \a name. */
    void channelCreated(QString name, Korvane::Acknowledgement ack);

    /*! The outcome \a ack of deleting the channel \a name. */
    void channelDeleted(QString name, Korvane::Acknowledgement ack);

    /*! The outcome \a ack of subscribing to the channel at \a path. */
    void channelSubscribed(QString path, Korvane::Acknowledgement ack);

    /*! The outcome \a ack of unsubscribing from the channel at \a path. */
    void channelUnsubscribed(QString path, Korvane::Acknowledgement ack);

    /*! The outcome \a ack of sending a point-to-point message. */
    void pointToPointMessageSent(Korvane::Acknowledgement ack);

    /*! The outcome \a ack of publishing a channel message. */
    void channelMessageSent(Korvane::Acknowledgement ack);

    /*! A point-to-point \a message arrived. */
    void received(Korvane::PointToPointMessage message);

    /*! A channel \a message arrived. */
    void received(Korvane::ChannelMessage message);

    /*! A delivery \a receipt for a message this application sent arrived. */
    void receiptReceived(Korvane::Receipt receipt);

    /*! The \a subscribers of the channel at \a path, with the outcome \a ack. */
    void channelSubscribersReceived(QString path, QList<Korvane::Subscriber> subscribers,
                                    Korvane::Acknowledgement ack);

    /*! The \a paths of the channels this application subscribed to, with the outcome \a ack. */
    void subscribedChannelsReceived(QStringList paths, Korvane::Acknowledgement ack);

    /*! The \a configuration of a channel, with the outcome \a ack. */
    void channelConfigurationReceived(Korvane::ChannelConfiguration configuration,
                                      Korvane::Acknowledgement ack);

    /*! The \a affiliations of a channel, with the outcome \a ack. */
    void channelAffiliationsReceived(Korvane::ChannelAffiliations affiliations,
                                     Korvane::Acknowledgement ack);

    /*! The discovered \a channels, with the outcome \a ack. */
    void discoveredChannelsReceived(QList<Korvane::Channel> channels, Korvane::Acknowledgement ack);

    /*!
        The application's \a subscription to the channel at \a path changed; \a channelDeleted
        is true when the channel was deleted.
    */
    void subscriptionChanged(QString path, Korvane::Subscription subscription, bool channelDeleted);

    /*! The outcome \a ack of changing a channel's affiliations. */
    void channelAffiliationsModified(Korvane::Acknowledgement ack);

    /*! The messages that the engine removed before sending them, after cancelMessageSending(). */
    void messageSendingCancelled(QList<Korvane::RequestId> cancelledMessages);

    /*! The application's notification \a settings. */
    void applicationSettingsReceived(Korvane::ApplicationSettings settings);

    /*! The account \a information of the application. */
    void accountInformationReceived(Korvane::AccountInformation information);

private:
    Q_DISABLE_COPY(Session)
    SessionPrivate *d;
};

} // namespace Korvane

// The value types of every operation and signal, so that one include is enough to use a Session.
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

#endif // KORVANE_SESSION_H
