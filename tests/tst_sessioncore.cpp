// The session frame against the test engine: identifiers, connection states, acknowledgements,
// the certificate exchange, time-outs and the engine link's life.
#include "sessionfixture.h"

#include "session_p.h"

#include <xmppchannelsubscriptionrequestmessage.h>
#include <xmppchannelsubscriptionresponsemessage.h>
#include <xmppcertificaterequest.h>
#include <xmppcreatechannelmessage.h>
#include <xmppgetwakeupmessages.h>
#include <xmppipcclient.h>
#include <xmppreceivemessage.h>
#include <xmppregistermessage.h>
#include <xmpppublishmessage.h>
#include <xmppsendmessage.h>
#include <xmppsubscribemessage.h>
#include <xmpptimeoutmessage.h>

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QUuid>
#include <QTest>

#include <functional>

using namespace Korvane;

// Runs a Session against a test engine and checks both sides: the requests the session sends, read
// with takeRequest, and the signals it emits, counted with QSignalSpy. Most tests start a
// SessionFixture, give the session an application id with connectAs, which also returns the
// wake-up request sent in answer, and then push engine messages. Pushed messages are handled from
// the event loop, so the checks wait with QTRY_ macros. To prove that a message was ignored, a
// test pushes a marker after it and waits for the marker's signal, relying on messages being
// handled in order.
Q_DECLARE_METATYPE(std::function<void(Korvane::Session &)>)

class tst_SessionCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls a slot ending in _data first, to fill the table, and then runs the slot
    // without that ending once per row, with init and cleanup around each run where a class has
    // them.
    void withoutEngine_data();
    void withoutEngine();
    void identifiers();
    void noIdentifierBeforeApplicationId();
    void connectionMessageWithError();
    void stateOneKeepsApplicationId();
    void secondStateFiveReplacesApplicationId();
    void stateChangedOrdering();
    void connectionStates_data();
    void connectionStates();
    void acknowledgementTypes_data();
    void acknowledgementTypes();
    void serverErrorFields();
    void certificateExchange_data();
    void certificateExchange();
    void timeouts();
    void ignoredCodes_data();
    void ignoredCodes();
    void clientDestroyedElsewhere();
    void sessionDestroyedInsideASlot_data();
    void sessionDestroyedInsideASlot();
    void recordedRequestsFreedAtDestruction();
    void sessionDestroyedInsideACall_data();
    void sessionDestroyedInsideACall();
    void linkLossAndReconnection_data();
    void linkLossAndReconnection();
    void debugLinesInTheirCategory_data();
    void debugLinesInTheirCategory();
};

using Operation = std::function<void(Session &)>;

// The reports column is the number of stateChanged signals expected from one call of the
// operation.
void tst_SessionCore::withoutEngine_data()
{
    // A column type must be known to the meta-type system, which is why std::function of this
    // signature is declared as a meta-type at the top; Operation is only an alias of it.
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("reports");

    // Without an IPC id no identifier is made: requests with a result build nothing, the others
    // still build their message and report the missing engine for it.
    QTest::addRow("subscribeChannel") << Operation([](Session &s) { QVERIFY(s.subscribeChannel("/a").id().isEmpty()); }) << 0;
    // A failing QVERIFY in these lambdas returns from the lambda only. The row is still recorded
    // as failed, but withoutEngine carries on after the call.
    QTest::addRow("sendMessage") << Operation([](Session &s) { PointToPointMessage m; QVERIFY(s.sendMessage(&m).id().isEmpty()); }) << 0;
    QTest::addRow("getAccountInformation") << Operation([](Session &s) { s.getAccountInformation(); }) << 1;
    QTest::addRow("registerApplication") << Operation([](Session &s) { s.registerApplication(); }) << 1;
    QTest::addRow("markConsumed") << Operation([](Session &s) { s.markConsumed({}); }) << 1;
    QTest::addRow("cancelMessageSending") << Operation([](Session &s) { s.cancelMessageSending({}); }) << 1;
}

// No fixture here: the Session is built with no test engine started for it, so it has neither a
// link nor an IPC id.
void tst_SessionCore::withoutEngine()
{
    QFETCH(Operation, operation);
    QFETCH(int, reports);

    Session session;
    QCOMPARE(session.state().state(), Session::Disconnected);
    QCOMPARE(session.state().stateError(), Session::NoError);

    // The spy is connected after construction, so it counts only what the operation causes. The
    // checks above show that the missing engine has not been reported by then: the error is still
    // NoError.
    QSignalSpy spy(&session, &Session::stateChanged);
    operation(session);
    QCOMPARE(spy.count(), reports);
    // Rows with no report must skip this block, since spy.at(0) on an empty spy would assert.
    if (reports) {
        const auto state = spy.at(0).at(0).value<SessionState>();
        QCOMPARE(state.state(), Session::Disconnected);
        QCOMPARE(state.stateError(), Session::EngineNotReachable);
        QCOMPARE(session.state().stateError(), Session::EngineNotReachable);
        // The same state again is no change: a second request reports nothing.
        operation(session);
        // Still 1, not 2: the stored state already is Disconnected with EngineNotReachable, and
        // the second call arrives at the same pair.
        QCOMPARE(spy.count(), 1);
    }
}

void tst_SessionCore::identifiers()
{
    SessionFixture a;
    QVERIFY(a.start());
    // State 5 makes the session send its wake-up request at once, and that request uses up the
    // first identifier. This is why the calls further down start at 2.
    auto wakeUp = a.connectAs("app.one");
    QVERIFY(wakeUp);
    QCOMPARE(int(wakeUp->type()), int(XmppBaseMessage::TypeGetWakeupMessages));
    QCOMPARE(wakeUp->messageId(), requestIdText(1));
    QCOMPARE(wakeUp->applicationId(), QString("app.one"));
    // The IPC id is a UUID in braces, made once when the link opened.
    QVERIFY(!QUuid::fromString(wakeUp->ipcId()).isNull());
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    QCOMPARE(wakeUp->ipcId().size(), 38);

    // The identifier returned to the caller must be the one that travels in the request, or a
    // reply could not be matched to the call. Both ends are compared, here and in the requests
    // taken below.
    QCOMPARE(a.session->subscribeChannel("/x").id(), requestIdText(2));
    QCOMPARE(a.session->deleteChannel("/x").id(), requestIdText(3));
    QCOMPARE(a.engine.takeRequest()->messageId(), requestIdText(2));
    QCOMPARE(a.engine.takeRequest()->messageId(), requestIdText(3));

    // A second session in the same process starts from the same base, with its own IPC id.
    Session second;
    // The push below is meant for the second session, so its link has to be there first.
    QVERIFY(a.engine.waitForClient());
    XmppConnectionMessage connection;
    connection.setState(5);
    connection.setApplicationId("app.two");
    a.engine.push(connection);
    auto secondWakeUp = a.engine.takeRequest();
    QVERIFY(secondWakeUp);
    // The first session has already reached 3, yet this one begins at 1: the counter belongs to
    // the session, not to the process. Identifiers of two sessions therefore collide, and only the
    // IPC id tells their requests apart.
    QCOMPARE(secondWakeUp->messageId(), requestIdText(1));
    QVERIFY(secondWakeUp->ipcId() != wakeUp->ipcId());
}

// After start the session has a link and an IPC id, but no application id until the engine sends
// state 5. Requests that return an identifier are not built in between.
void tst_SessionCore::noIdentifierBeforeApplicationId()
{
    SessionFixture f;
    QVERIFY(f.start());
    PointToPointMessage message;
    QVERIFY(f.session->sendMessage(&message).id().isEmpty());
    QVERIFY(f.session->createChannel("/c").id().isEmpty());

    // Requests without a result still go out, with an empty identifier.
    f.session->getAccountInformation();
    // Requests are taken in the order they were sent. The account request coming out first shows
    // that the sendMessage and createChannel calls before it put nothing on the link.
    auto account = f.engine.takeRequest();
    QVERIFY(account);
    QCOMPARE(int(account->type()), int(XmppBaseMessage::TypeAccount));
    QVERIFY(account->messageId().isEmpty());
    // Nothing is left behind the account request either, so the refused calls were dropped and not
    // queued for later.
    QCOMPARE(f.engine.pendingRequestCount(), 0);

    // The counter did not move: the first identifier after the application id is base + 1.
    QCOMPARE(f.connectAs("app")->messageId(), requestIdText(1));
}

// Compare with stateChangedOrdering, which pushes the same state and id without the last argument.
// With it set, the state is still reported, but the application id is not taken over.
void tst_SessionCore::connectionMessageWithError()
{
    SessionFixture f;
    QVERIFY(f.start());
    QSignalSpy states(f.session.get(), &Session::stateChanged);
    f.pushConnection(5, "app", 0, true);
    // The handler still sees the message; the session core takes no id and asks for nothing.
    QTRY_COMPARE(states.count(), 1);
    // The wait gives a wrongly sent wake-up request time to arrive; checking at once would pass
    // even if one were on its way.
    QVERIFY(!f.engine.takeRequest(200));
    // An empty identifier is the visible sign that the session holds no application id, as the
    // session offers no direct way used here to ask for it.
    QVERIFY(f.session->subscribeChannel("/x").id().isEmpty());
}

// State 1 is reported as Connected just like state 5, but it neither stores the application id
// sent with it nor triggers the wake-up request. Being Connected is therefore not enough to get
// identifiers.
void tst_SessionCore::stateOneKeepsApplicationId()
{
    SessionFixture f;
    QVERIFY(f.start());
    QSignalSpy states(f.session.get(), &Session::stateChanged);
    f.pushConnection(1, "app");
    QTRY_COMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).value<SessionState>().state(), Session::Connected);
    QVERIFY(!f.engine.takeRequest(200));
    QVERIFY(f.session->subscribeChannel("/x").id().isEmpty());
}

// A later state 5 is acted on even though the session is Connected already: the new id replaces
// the old one and a new wake-up request goes out under it.
void tst_SessionCore::secondStateFiveReplacesApplicationId()
{
    SessionFixture f;
    QVERIFY(f.start());
    QCOMPARE(f.connectAs("first")->applicationId(), QString("first"));
    auto second = f.connectAs("second");
    QVERIFY(second);
    QCOMPARE(int(second->type()), int(XmppBaseMessage::TypeGetWakeupMessages));
    QCOMPARE(second->applicationId(), QString("second"));
    f.session->subscribeChannel("/x");
    // The replacement holds for ordinary requests too, not just for the wake-up request sent while
    // the message was handled.
    QCOMPARE(f.engine.takeRequest()->applicationId(), QString("second"));
}

void tst_SessionCore::stateChangedOrdering()
{
    SessionFixture f;
    QVERIFY(f.start());
    // Starts with a value that neither the old nor the new state has, so the last check fails if
    // the slot was not run at all.
    Session::State seenInside = Session::ConnectionState3;
    connect(f.session.get(), &Session::stateChanged, this,
            [&](const SessionState &) { seenInside = f.session->state().state(); });
    // The signal is emitted first and the new state is stored afterwards. Once state() reads
    // Connected, the slot has run. A slot that needs the new state must use the signal's argument,
    // not state().
    f.pushConnection(5, "app");
    QTRY_COMPARE(f.session->state().state(), Session::Connected);
    // Inside a directly connected slot the stored state is still the previous one.
    QCOMPARE(seenInside, Session::Disconnected);
}

// The engine's state and error numbers are mapped separately to State and StateError, and
// stateChanged is emitted if the pair differs from the stored one. In rows that emit nothing the
// last two columns are unused.
void tst_SessionCore::connectionStates_data()
{
    QTest::addColumn<int>("engineState");
    QTest::addColumn<int>("zelError");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("stateError");

    // Disconnected with NoError is the state the session starts in: no change, nothing emitted.
    QTest::addRow("state 0") << 0 << 0 << false << 0 << 0;
    QTest::addRow("state 1") << 1 << 0 << true << int(Session::Connected) << int(Session::NoError);
    QTest::addRow("state 2") << 2 << 0 << true << int(Session::ConnectionState2) << int(Session::NoError);
    // States 3 and 4 both become Disconnected and states 1 and 5 both become Connected; the error
    // column comes from the error number alone. Here 13 gives ConnectionError2, as 2 and 15 do
    // below.
    QTest::addRow("state 3, error 13") << 3 << 13 << true << int(Session::Disconnected) << int(Session::ConnectionError2);
    QTest::addRow("state 4, error 5") << 4 << 5 << true << int(Session::Disconnected) << int(Session::ConnectionError3);
    QTest::addRow("state 5, error 21") << 5 << 21 << true << int(Session::Connected) << int(Session::ConnectionError5);
    // States 6 and 9 have no counterpart in State. They are dropped without a signal, unlike state
    // 0, which is known but equals the starting state.
    QTest::addRow("state 6") << 6 << 0 << false << 0 << 0;
    QTest::addRow("state 7, error 8") << 7 << 8 << true << int(Session::ConnectionState3) << int(Session::ConnectionError7);
    QTest::addRow("state 9") << 9 << 0 << false << 0 << 0;
    // From here on the state is 0, so State stays Disconnected and the error alone has to make the
    // difference that gets reported.
    QTest::addRow("error 2") << 0 << 2 << true << 0 << int(Session::ConnectionError2);
    QTest::addRow("error 15") << 0 << 15 << true << 0 << int(Session::ConnectionError2);
    QTest::addRow("error 4") << 0 << 4 << true << 0 << int(Session::ConnectionError4);
    QTest::addRow("error 14") << 0 << 14 << true << 0 << int(Session::ConnectionError6);
    QTest::addRow("error 18") << 0 << 18 << true << 0 << int(Session::ConnectionError9);
    QTest::addRow("error 20") << 0 << 20 << true << 0 << int(Session::ConnectionError10);
    // Error numbers 1 and 99 lead to no reported error, which together with state 0 leaves the
    // starting pair unchanged.
    QTest::addRow("error 1") << 0 << 1 << false << 0 << 0;
    QTest::addRow("error 99") << 0 << 99 << false << 0 << 0;
}

void tst_SessionCore::connectionStates()
{
    QFETCH(int, engineState);
    QFETCH(int, zelError);
    QFETCH(bool, emitted);

    SessionFixture f;
    QVERIFY(f.start());
    QSignalSpy states(f.session.get(), &Session::stateChanged);
    f.pushConnection(engineState, "app", zelError);
    if (!emitted) {
        // A marker message after it proves the first one was handled.
        f.pushConnection(3, QString(), 13);
        // The count alone would not do, since a signal from the first message would also make it
        // 1. The marker's 13 gives ConnectionError2, so finding that error in the first signal
        // shows that the message before it emitted none.
        QTRY_COMPARE(states.count(), 1);
        QCOMPARE(states.at(0).at(0).value<SessionState>().stateError(), Session::ConnectionError2);
        return;
    }
    QFETCH(int, state);
    QFETCH(int, stateError);
    QTRY_COMPARE(states.count(), 1);
    const auto reported = states.at(0).at(0).value<SessionState>();
    QCOMPARE(int(reported.state()), state);
    QCOMPARE(int(reported.stateError()), stateError);
    // The state is stored only after the signal, but by now control is back from the event loop,
    // so the stored value must agree with the reported one.
    QCOMPARE(int(f.session->state().state()), state);
}

void tst_SessionCore::acknowledgementTypes_data()
{
    QTest::addColumn<int>("zelError");
    QTest::addColumn<int>("xmppErrorType");
    QTest::addColumn<int>("expected");

    // Several codes share one type, and 4, 14, 15 and 17 count as NoError just like 0. An
    // acknowledgement that is no error therefore does not mean that the engine's code was 0.
    const struct { int code; Acknowledgement::Type type; } engineErrors[] = {
        {0, Acknowledgement::NoError}, {1, Acknowledgement::EngineError1},
        {2, Acknowledgement::EngineError1}, {3, Acknowledgement::EngineError1},
        {4, Acknowledgement::NoError}, {5, Acknowledgement::EngineError2},
        {6, Acknowledgement::EngineError2}, {7, Acknowledgement::EngineError3},
        {8, Acknowledgement::EngineError4}, {9, Acknowledgement::EngineError5},
        {10, Acknowledgement::Timeout}, {11, Acknowledgement::EngineError7},
        {12, Acknowledgement::EngineError3}, {13, Acknowledgement::EngineError10},
        {14, Acknowledgement::NoError}, {15, Acknowledgement::NoError},
        {16, Acknowledgement::EngineError13}, {17, Acknowledgement::NoError},
    };
    for (const auto &e : engineErrors)
        QTest::addRow("engine error %d", e.code) << e.code << 0 << int(e.type);
    // An XMPP error wins over any engine error code.
    QTest::addRow("xmpp error with engine error 10") << 10 << 2 << int(Acknowledgement::ServerError);
    // The engine code is 0 here, so the server error alone must be enough to make the
    // acknowledgement an error.
    QTest::addRow("xmpp error alone") << 0 << 5 << int(Acknowledgement::ServerError);
}

void tst_SessionCore::acknowledgementTypes()
{
    QFETCH(int, zelError);
    QFETCH(int, xmppErrorType);
    QFETCH(int, expected);

    SessionFixture f;
    QVERIFY(f.start());
    QSignalSpy sent(f.session.get(), &Session::pointToPointMessageSent);
    XmppSendMessage reply;
    // No request with this identifier was made, and the session has no application id. The reply
    // is reported all the same: a point-to-point reply needs no record of its request, and its
    // identifier is passed on as it came.
    reply.setMessageId("4711");
    reply.setZelError(XmppBaseMessage::XmppZelError(zelError));
    reply.setXmppErrorType(BaseMessage::XmppErrorType(xmppErrorType));
    f.engine.push(reply);
    QTRY_COMPARE(sent.count(), 1);
    const auto ack = sent.at(0).at(0).value<Acknowledgement>();
    QCOMPARE(ack.id(), QString("4711"));
    QCOMPARE(int(ack.errorType()), expected);
    QCOMPARE(ack.isError(), expected != int(Acknowledgement::NoError));
    // The server error is filled from the reply whatever errorType() says. In the rows with only
    // an engine error it has type 0.
    QCOMPARE(int(ack.serverError().type()), xmppErrorType);
}

void tst_SessionCore::serverErrorFields()
{
    SessionFixture f;
    QVERIFY(f.start());
    QSignalSpy sent(f.session.get(), &Session::channelMessageSent);
    XmppPublishMessage reply;
    reply.setMessageId("9");
    // The four values differ from one another, so two fields swapped on the way into ServerError
    // would show.
    reply.setXmppErrorType(BaseMessage::XmppErrorType(2));
    reply.setGeneralError(BaseMessage::XmppGeneralError(4));
    reply.setChannelError(BaseMessage::XmppChannelError(14));
    reply.setXmppErrorFeature(BaseMessage::XmppErrorFeature(30));
    // On its own this code would make the acknowledgement a Timeout. It is set to show that it
    // does not disturb the server error's fields.
    reply.setZelError(XmppBaseMessage::XmppZelError(10));
    f.engine.push(reply);
    QTRY_COMPARE(sent.count(), 1);
    auto error = sent.at(0).at(0).value<Acknowledgement>().serverError();
    QCOMPARE(int(error.type()), 2);
    QCOMPARE(int(error.condition()), 4);
    QCOMPARE(int(error.applicationCondition()), 14);
    QCOMPARE(int(error.unsupportedFeature()), 30);
}

void tst_SessionCore::certificateExchange_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addRow("slot sets a certificate") << true;
    QTest::addRow("no slot") << false;
}

// State 8 is a demand, not a connection state: the session emits authenticationRequired and then
// sends a certificate request, with no stateChanged.
void tst_SessionCore::certificateExchange()
{
    QFETCH(bool, answer);
    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectAs("app"));
    // Created after connectAs, so the change to Connected is not counted and the expected number
    // is 0.
    QSignalSpy states(f.session.get(), &Session::stateChanged);
    if (answer) {
        // The slot writes into the session's own Authenticator through the reference, and the
        // session reads it when the signal returns. This works only with a direct connection; a
        // queued slot would run too late.
        connect(f.session.get(), &Session::authenticationRequired, this,
                [](Authenticator &certificate) { certificate.setCertificate("secret-certificate"); });
    }
    f.pushConnection(8, "app");
    auto request = f.engine.takeRequest();
    QVERIFY(request);
    QCOMPARE(int(request->type()), int(XmppBaseMessage::TypeCertificateRequest));
    QCOMPARE(int(request->direction()), 2);
    auto *certificate = dynamic_cast<XmppCertificateRequest *>(request.get());
    QVERIFY(certificate);
    // With no slot connected the request still goes out, carrying no certificate. QString treats
    // null and empty as equal, so this does not tell the two apart.
    QCOMPARE(certificate->certificate(), answer ? QString("secret-certificate") : QString());
    QCOMPARE(states.count(), 0);
}

void tst_SessionCore::timeouts()
{
    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectAs("app"));
    QSignalSpy created(f.session.get(), &Session::channelCreated);
    QSignalSpy published(f.session.get(), &Session::channelMessageSent);
    QSignalSpy subscribers(f.session.get(), &Session::channelSubscribersReceived);

    // Both calls leave a record under their identifier. The path reported on a time-out comes from
    // that record, because the time-out message carries just an identifier and a type code.
    const QString createId = f.session->createChannel("/apps/news").id();
    const QString subscribersId = f.session->channelSubscribers("/apps/news").id();
    QVERIFY(f.engine.takeRequest());
    QVERIFY(f.engine.takeRequest());

    // The identifier selects the record and the code selects the kind of request. Both have to
    // fit, as the subscribers request below shows.
    auto pushTimeout = [&](const QString &id, int code) {
        XmppTimeoutMessage timeout;
        timeout.setMessageId(id);
        timeout.setTimedOutMessageType(XmppBaseMessage::XmppMessageType(code));
        f.engine.push(timeout);
    };
    pushTimeout(createId, XmppBaseMessage::TypeCreateChannel);
    QTRY_COMPARE(created.count(), 1);
    QCOMPARE(created.at(0).at(0).toString(), QString("/apps/news"));
    const auto ack = created.at(0).at(1).value<Acknowledgement>();
    QCOMPARE(ack.id(), createId);
    QCOMPARE(ack.errorType(), Acknowledgement::Timeout);

    // The entry is gone: a second time-out and a late reply find nothing.
    pushTimeout(createId, XmppBaseMessage::TypeCreateChannel);
    XmppCreateChannelMessage late;
    late.setMessageId(createId);
    f.engine.push(late);

    // A time-out names the request's code (26), never the reply's (27). The subscribers request
    // then times out like the other recorded kinds: its path, no subscribers, a Timeout
    // acknowledgement, and the entry is gone.
    pushTimeout(subscribersId, XmppBaseMessage::TypeChannelSubscriptionResponse);
    // Serves as the marker. A publish time-out is reported without any record, so the made-up
    // identifier 13 still produces a signal once everything pushed before it has been handled.
    pushTimeout("13", XmppBaseMessage::TypePublish);
    QTRY_COMPARE(published.count(), 1);
    QCOMPARE(published.at(0).at(0).value<Acknowledgement>().errorType(), Acknowledgement::Timeout);
    QCOMPARE(subscribers.count(), 0);
    pushTimeout(subscribersId, XmppBaseMessage::TypeChannelSubscriptionRequest);
    QTRY_COMPARE(subscribers.count(), 1);
    // The marker has passed, so the repeated time-out and the late reply for createId were both
    // handled, and neither emitted channelCreated again.
    QCOMPARE(created.count(), 1);
    QCOMPARE(subscribers.at(0).at(0).toString(), QString("/apps/news"));
    QVERIFY(subscribers.at(0).at(1).value<QList<Subscriber>>().isEmpty());
    const auto subscribersAck = subscribers.at(0).at(2).value<Acknowledgement>();
    QCOMPARE(subscribersAck.id(), subscribersId);
    QCOMPARE(subscribersAck.errorType(), Acknowledgement::Timeout);

    // A failed reply after it finds no record any more.
    XmppChannelSubscriptionResponseMessage failed;
    failed.setMessageId(subscribersId);
    failed.setHasError(true);
    f.engine.push(failed);
    pushTimeout("14", XmppBaseMessage::TypePublish);
    QTRY_COMPARE(published.count(), 2);
    QCOMPARE(subscribers.count(), 1);

    // A point-to-point send times out through its own signal. An affiliation change is answered
    // by a reply only: a time-out naming its code is ignored.
    QSignalSpy sent(f.session.get(), &Session::pointToPointMessageSent);
    QSignalSpy modified(f.session.get(), &Session::channelAffiliationsModified);
    pushTimeout("15", XmppBaseMessage::TypeModifyAffiliation);
    pushTimeout("16", XmppBaseMessage::TypeSend);
    // The affiliation time-out was pushed first, so once this signal has arrived the zero count
    // for modified below is final and not merely early.
    QTRY_COMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).value<Acknowledgement>().id(), QString("16"));
    QCOMPARE(sent.at(0).at(0).value<Acknowledgement>().errorType(), Acknowledgement::Timeout);
    QCOMPARE(modified.count(), 0);
    QCOMPARE(published.count(), 2);
}

void tst_SessionCore::ignoredCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addRow("8") << 8;
    QTest::addRow("20") << 20;
    QTest::addRow("50") << 50;
}

// Codes without a handler are dropped silently. The message is a plain base message with just its
// type and an identifier, and the session must carry on to handle the next one.
void tst_SessionCore::ignoredCodes()
{
    QFETCH(int, code);
    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectAs("app"));
    QSignalSpy states(f.session.get(), &Session::stateChanged);
    QSignalSpy sent(f.session.get(), &Session::pointToPointMessageSent);

    XmppBaseMessage unknown;
    unknown.setType(XmppBaseMessage::XmppMessageType(code));
    unknown.setMessageId("1");
    f.engine.push(unknown);
    // A send reply is reported even without an identifier or a record, which makes an empty one
    // good enough as a marker.
    XmppSendMessage marker;
    f.engine.push(marker);
    QTRY_COMPARE(sent.count(), 1);
    QCOMPARE(states.count(), 0);
}

void tst_SessionCore::clientDestroyedElsewhere()
{
    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectAs("app"));
    // The private object is found as a QObject child of the Session, which gives the test access
    // to the client without a public accessor.
    auto *core = f.session->findChild<SessionPrivate *>();
    QVERIFY(core);
    delete core->ipcClient();
    // The accessor reads null after the delete, so the session notices that the client is gone
    // instead of keeping a dangling pointer.
    QVERIFY(!core->ipcClient());

    QSignalSpy states(f.session.get(), &Session::stateChanged);
    // Losing the client does not take away the IPC id or the application id, so the call still
    // returns an identifier. The missing engine is reported inside the call: the count below is
    // checked without waiting.
    QVERIFY(!f.session->subscribeChannel("/x").id().isEmpty());
    QCOMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).value<SessionState>().stateError(), Session::EngineNotReachable);
    f.session.reset(); // must not delete the client twice
}

void tst_SessionCore::sessionDestroyedInsideASlot_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addRow("stateChanged") << "stateChanged";
    QTest::addRow("received") << "received";
    QTest::addRow("channelCreated") << "channelCreated";
    QTest::addRow("authenticationRequired") << "authenticationRequired";
}

// An application may delete its Session from any slot; what the library still had to do for
// that message is dropped, and nothing is touched afterwards.
void tst_SessionCore::sessionDestroyedInsideASlot()
{
    QFETCH(QString, signal);
    SessionFixture f;
    QVERIFY(f.start());
    // The stateChanged case needs its first change still to come. Connecting here would use it up,
    // and the same state pushed again would emit nothing.
    if (signal != "stateChanged")
        QVERIFY(f.connectAs("app"));
    Session *session = f.session.get();
    const auto destroy = [&f] { f.session.reset(); };

    if (signal == "stateChanged") {
        connect(session, &Session::stateChanged, this, destroy);
        f.pushConnection(5, "app");
    } else if (signal == "received") {
        // The receipt asked for in the slot must not go out: the session would send it after the
        // slot returns, and by then it has been deleted. The loop at the end fails if a request
        // does appear.
        connect(session, qOverload<PointToPointMessage>(&Session::received), this,
                [destroy](const PointToPointMessage &m) { m.sendReceipt(); destroy(); });
        XmppReceiveMessage message;
        message.setBody("bye");
        f.engine.push(message);
        // A second message is waiting when the slot deletes the session during the first, so the
        // rest of the queue must be dropped as well.
        f.engine.push(message);
    } else if (signal == "channelCreated") {
        connect(session, &Session::channelCreated, this, destroy);
        XmppCreateChannelMessage reply;
        // The reply has to carry the identifier of a recorded request, otherwise channelCreated
        // would not be emitted and the session would never be deleted.
        reply.setMessageId(session->createChannel("/c").id());
        // Takes the create request off the engine's queue, so that the loop at the end does not
        // mistake it for one sent after the session was destroyed.
        QVERIFY(f.engine.takeRequest());
        f.engine.push(reply);
    } else {
        connect(session, &Session::authenticationRequired, this, destroy);
        f.pushConnection(8, "app");
    }
    QTRY_VERIFY(!f.session);
    // The link closed with the session: nothing more was sent for the message.
    QVERIFY(f.engine.waitForDisconnect());
    while (auto request = f.engine.takeRequest(100)) {
        if (signal == "stateChanged") // the wake-up request goes out before the signal
            QCOMPARE(int(request->type()), int(XmppBaseMessage::TypeGetWakeupMessages));
        else
            QFAIL("a request was sent after the session was destroyed");
    }
}

void tst_SessionCore::recordedRequestsFreedAtDestruction()
{
    // Recorded requests without replies belong to the table until the session goes; the
    // sanitizer build reports them if the destructor forgets them.
    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectAs("app"));
    // The five calls use the same path on purpose or not at no cost: each gets its own identifier,
    // and none of them is answered before the session goes.
    f.session->createChannel("/a");
    f.session->deleteChannel("/a");
    f.session->subscribeChannel("/a");
    f.session->unsubscribeChannel("/a");
    f.session->channelSubscribers("/a");
    f.session.reset();
}

void tst_SessionCore::sessionDestroyedInsideACall_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("signal");

    // Every operation the application can call, each run with the link gone unnoticed so that
    // the session reports stateChanged inside the call; registerApplication also asks for the
    // certificate inside it. The slot deletes the Session; the call must then touch nothing.
    const struct { const char *name; Operation operation; } operations[] = {
        {"registerApplication", [](Session &s) { s.registerApplication(); }},
        {"unregisterApplication", [](Session &s) { s.unregisterApplication(); }},
        {"getApplicationSettings", [](Session &s) { s.getApplicationSettings(); }},
        {"setApplicationSettings", [](Session &s) { ApplicationSettings a; s.setApplicationSettings(&a); }},
        {"getAccountInformation", [](Session &s) { s.getAccountInformation(); }},
        {"createChannel", [](Session &s) { s.createChannel("/c"); }},
        {"createChannel with configuration", [](Session &s) { ChannelConfiguration c; s.createChannel("/c", &c); }},
        {"deleteChannel", [](Session &s) { s.deleteChannel("/c"); }},
        {"subscribeChannel", [](Session &s) { s.subscribeChannel("/c"); }},
        {"unsubscribeChannel", [](Session &s) { s.unsubscribeChannel("/c"); }},
        {"subscribedChannels", [](Session &s) { s.subscribedChannels(); }},
        {"channelConfiguration", [](Session &s) { s.channelConfiguration("/c"); }},
        {"channelAffiliations", [](Session &s) { s.channelAffiliations("/c"); }},
        {"discoverChannels", [](Session &s) { s.discoverChannels("/c"); }},
        {"channelSubscribers", [](Session &s) { s.channelSubscribers("/c"); }},
        {"modifyChannelAffiliations", [](Session &s) { ChannelAffiliations a; s.modifyChannelAffiliations(&a); }},
        {"sendMessage point-to-point", [](Session &s) { PointToPointMessage m; s.sendMessage(&m); }},
        {"sendMessage channel", [](Session &s) { ChannelMessage m; s.sendMessage(&m); }},
        {"sendReceipt", [](Session &s) { PointToPointMessage m; s.sendReceipt(&m); }},
        {"cancelMessageSending", [](Session &s) { s.cancelMessageSending({RequestId()}); }},
        {"markConsumed", [](Session &s) { s.markConsumed({"m"}); }},
    };
    // Each operation is paired with stateChanged, the one signal that all of them emit when the
    // link is found missing.
    for (const auto &o : operations)
        QTest::addRow("%s, stateChanged", o.name) << o.operation << "stateChanged";
    QTest::addRow("registerApplication, authenticationRequired")
        << Operation([](Session &s) { s.registerApplication(); }) << "authenticationRequired";
}

// The deletion happens further up the same call stack: the operation emits the signal, the slot
// deletes the Session, and control returns into the operation, which must not use its members any
// more.
void tst_SessionCore::sessionDestroyedInsideACall()
{
    QFETCH(Operation, operation);
    QFETCH(QString, signal);

    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectAs("app")); // identifiers are issued, so every request is built
    // Without its client the session has no link, and has not reported that yet: the next
    // request reports it inside its call.
    auto *core = f.session->findChild<SessionPrivate *>();
    // Deleting the client emits no stateChanged that the session has passed on yet; the slots are
    // connected afterwards, and the report comes with the operation.
    delete core->ipcClient();

    const auto destroy = [&f] { f.session.reset(); };
    if (signal == "stateChanged")
        connect(f.session.get(), &Session::stateChanged, this, destroy);
    else
        connect(f.session.get(), &Session::authenticationRequired, this, destroy);
    operation(*f.session);
    // Checked without waiting, because the signal has to come inside the call. After this point
    // the reference given to the operation is dangling, so only the owning pointer is looked at.
    QVERIFY(!f.session);
}

// The history is a list of words that the test searches for. Expected is the certificate last
// sent, so a demand answered with another one replaces what registering left, and unregistering
// clears it.
void tst_SessionCore::linkLossAndReconnection_data()
{
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("replayed"); // the certificate registered again; empty: none

    QTest::addRow("registered") << "register" << "first";
    QTest::addRow("answered a certificate demand") << "register, demand" << "second";
    QTest::addRow("unregistered") << "register, unregister" << "";
    QTest::addRow("never registered") << "" << "";
}

// The engine goes away under a listener and comes back: the listener hears the loss once, with
// no call of its own, and is registered again on the new link from what it last sent.
void tst_SessionCore::linkLossAndReconnection()
{
    QFETCH(QString, history);
    QFETCH(QString, replayed);

    SessionFixture f;
    QVERIFY(f.start());
    QString answer = "first";
    connect(f.session.get(), &Session::authenticationRequired, this,
            [&answer](Authenticator &certificate) { certificate.setCertificate(answer); });
    // This also matches the word unregister, which does no harm because the row that unregisters
    // has to register first anyway.
    if (history.contains("register")) {
        // Registering works before there is an application id. The slot above is asked for the
        // certificate inside this call and answers with the first value.
        f.session->registerApplication();
        QCOMPARE(int(f.engine.takeRequest()->type()), int(XmppBaseMessage::TypeRegister));
    }
    QVERIFY(f.connectAs("app"));
    if (history.contains("demand")) {
        // The slot holds answer by reference, so the demand that follows is answered with the new
        // value without reconnecting anything.
        answer = "second";
        f.pushConnection(8, "app");
        QCOMPARE(int(f.engine.takeRequest()->type()), int(XmppBaseMessage::TypeCertificateRequest));
    }
    if (history.contains("unregister")) {
        f.session->unregisterApplication();
        QCOMPARE(int(f.engine.takeRequest()->type()), int(XmppBaseMessage::TypeUnregister));
    }

    // These spies start after the setup, so their counts cover only the loss and what follows it.
    QSignalSpy states(f.session.get(), &Session::stateChanged);
    QSignalSpy subscribed(f.session.get(), &Session::channelSubscribed);
    QSignalSpy sent(f.session.get(), &Session::pointToPointMessageSent);
    f.engine.close();
    QTRY_COMPARE(states.count(), 1);
    auto state = states.at(0).at(0).value<SessionState>();
    QCOMPARE(state.state(), Session::Disconnected);
    QCOMPARE(state.stateError(), Session::EngineNotReachable);
    QCOMPARE(f.session->state().stateError(), Session::EngineNotReachable);

    // While it is down, requests still get their identifier and fail by themselves, after the
    // call; the state, unchanged, is not reported again.
    const QString lost = f.session->subscribeChannel("/lost").id();
    QVERIFY(!lost.isEmpty());
    // The failure must not be signalled before the call returns, since the caller does not know
    // the identifier until then and could not match the acknowledgement to its request.
    QCOMPARE(subscribed.count(), 0);
    QTRY_COMPARE(subscribed.count(), 1);
    QCOMPARE(subscribed.at(0).at(1).value<Acknowledgement>().id(), lost);
    QCOMPARE(subscribed.at(0).at(1).value<Acknowledgement>().errorType(), Acknowledgement::EngineNotReachable);
    QCOMPARE(states.count(), 1);

    QVERIFY(f.engine.listen());
    // The session makes the new link by itself; the test only listens again and waits for it.
    QVERIFY(f.engine.waitForClient());
    if (replayed.isEmpty()) {
        // Nothing may be sent on the new link when there is no registration to repeat. The wait is
        // there so that a stray request would have time to show up.
        QVERIFY(!f.engine.takeRequest(300));
    } else {
        auto registration = f.engine.takeRequest();
        QVERIFY(registration);
        QCOMPARE(int(registration->type()), int(XmppBaseMessage::TypeRegister));
        // The cast is unchecked and relies on the type comparison just before it, which returns
        // from the test on a mismatch.
        QCOMPARE(static_cast<XmppRegisterMessage *>(registration.get())->certificate(), replayed);
    }

    // The engine's answer brings the session back through the usual path.
    auto wakeUp = f.connectAs("app");
    QVERIFY(wakeUp);
    QCOMPARE(int(wakeUp->type()), int(XmppBaseMessage::TypeGetWakeupMessages));
    QCOMPARE(f.session->state().state(), Session::Connected);
    // One change for the loss and one for the return to Connected; neither the failed request nor
    // the new link itself added another.
    QCOMPARE(states.count(), 2);

    // The request built while the link was down left no record: a late reply for it finds
    // nothing. The marker after it proves the reply was handled.
    XmppSubscribeMessage late;
    late.setMessageId(lost);
    f.engine.push(late);
    f.engine.push(XmppSendMessage());
    QTRY_COMPARE(sent.count(), 1);
    // The one signal is the failure reported while the link was down. A record left behind would
    // have let the late reply emit a second one.
    QCOMPARE(subscribed.count(), 1);
}

namespace {
QList<QPair<QString, QString>> s_logged; // category, text
// A Qt message handler is a plain function pointer and can carry no state, which is why the list
// it fills stands outside the test class.
void recordMessage(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    // The category arrives as a character pointer in the context, so it is copied into a QString
    // before it is kept.
    s_logged.append({QString::fromLatin1(context.category), text});
}
} // namespace

void tst_SessionCore::debugLinesInTheirCategory_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("shown");
    QTest::addRow("by default") << QString() << false;
    QTest::addRow("korvane.*=true") << "korvane.*=true" << true;
    QTest::addRow("korvane.session.debug=true") << "korvane.session.debug=true" << true;
    // This rule names another branch of categories. It shows that korvane.session is matched by
    // its own name and not switched on along with korvane.engine.
    QTest::addRow("korvane.engine*=true") << "korvane.engine*=true" << false;
}

// The two debug lines keep their text and go to korvane.session, which shows them only when the
// logging rules ask for them.
void tst_SessionCore::debugLinesInTheirCategory()
{
    QFETCH(QString, rules);
    QFETCH(bool, shown);
    SessionFixture f;
    // Only the engine is started here. The fixture's start is not used, because the first debug
    // line is written while the Session is constructed, and by then the rules and the handler must
    // be in place.
    QVERIFY(f.engine.listen());
    s_logged.clear();
    QLoggingCategory::setFilterRules(rules);
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    f.session.reset(new Session);
    f.session->registerApplication();
    // Put back before any check: a failing check returns from the test at once, and the recording
    // handler would then go on swallowing the messages of later tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    if (!shown) {
        // The extra parentheses keep the macro from splitting the type at its comma.
        QCOMPARE(s_logged, (QList<QPair<QString, QString>>()));
        return;
    }
    QCOMPARE(s_logged.size(), 2);
    QCOMPARE(s_logged.at(0).first, QString("korvane.session"));
    // Only the beginning is compared, since the UUID that follows the brace differs from run to
    // run. The leading quotation mark belongs to the text, as QDebug puts quotes around a QString.
    QVERIFY2(s_logged.at(0).second.startsWith("\"SessionPrivate::SessionPrivate - iipcid set: {"),
             qPrintable(s_logged.at(0).second));
    QCOMPARE(s_logged.at(1).first, QString("korvane.session"));
    QVERIFY2(s_logged.at(1).second.startsWith("SessionPrivate::registerApplication \"{"),
             qPrintable(s_logged.at(1).second));
}

// Builds a main function with a QCoreApplication, which supplies the event loop without needing a
// display. The moc file is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_SessionCore)
#include "tst_sessioncore.moc"
