/*
 * Checks that the library's value classes act as independent values: a change to one copy must not
 * show in another, and a copy, an assignment or a trip through QVariant must lose nothing. The
 * fields() overloads flatten a value to "name=value" lines, so that whole values compare as string
 * lists. The data function for the field table pairs a filled sample with a change and the lines
 * expected to differ, and packs them in a closure that the test slot later runs. Further tests
 * look at which levels of a class stay shared after a write, self-assignment, deletion through a
 * base pointer, metatype registration, equality and error classification.
 */
#include <korvane/korvane.h>

#include <QtTest>

#include <functional>
#include <type_traits>

using namespace Korvane;

// Test-local openers for the members only the library may call.
struct OpenAuthenticator : Authenticator {
    // The converting constructor copies a plain value into the opener, and the using-declarations
    // make protected members public there. What is set on the opener stays in that copy until the
    // caller assigns it back.
    OpenAuthenticator(const Authenticator &other) : Authenticator(other) {}
    using Authenticator::getCertificate;
};
// The default argument serves two uses: building a sample from nothing, and wrapping an existing
// value in order to change one part of it.
struct OpenErrorResponse : ErrorResponse {
    OpenErrorResponse(const ErrorResponse &other = ErrorResponse()) : ErrorResponse(other) {}
    using ErrorResponse::setApplicationCondition;
    using ErrorResponse::setCondition;
    using ErrorResponse::setType;
    using ErrorResponse::setUnSupportedFeature;
};
struct OpenAck : Acknowledgement {
    OpenAck(const Acknowledgement &other = Acknowledgement()) : Acknowledgement(other) {}
    using Acknowledgement::setErrorType;
    using Acknowledgement::setServerError;
};
// Works for Message and the classes derived from it. The opener adds no fields, so assigning it
// back to a T slices nothing off: with T = ChannelMessage the channel path goes along with the
// message fields.
template <typename T>
struct OpenMessage : T {
    OpenMessage(const T &other = T()) : T(other) {}
    using T::isSendReceiptSet;
    using T::setFromAddress;
    using T::setTimestamp;
};
struct OpenSubscriber : Subscriber {
    OpenSubscriber(const Subscriber &other = Subscriber()) : Subscriber(other) {}
    using Subscriber::setAddress;
    using Subscriber::setSubscription;
};
struct OpenAccount : AccountInformation {
    OpenAccount(const AccountInformation &other = AccountInformation()) : AccountInformation(other) {}
    using AccountInformation::setApplicationId;
    using AccountInformation::setJid;
};
struct OpenSettings : ApplicationSettings {
    OpenSettings(const ApplicationSettings &other) : ApplicationSettings(other) {}
    using ApplicationSettings::icon;
};

// Every readable field of a value as "name=value" lines, the base class's lines first.

static QString flag(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

static QString text(const Address &address)
{
    return address.jid().fullJid() + QLatin1Char('|') + address.applicationId();
}

// The enumerators are printed as numbers, so the expected texts in the tables depend on the
// library's enum values. sampleError() comes out as "4,7,3,30": type, condition, application
// condition, unsupported feature.
static QString text(ErrorResponse e)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(e.type()).arg(e.condition()).arg(e.applicationCondition()).arg(e.unsupportedFeature());
}

// The part before the first '=' is the key by which checkFieldChange() finds a line. Within one
// class's list the keys must differ, as only the first match is looked at.
static QStringList fields(const RequestId &v)
{
    return {"id=" + v.id()};
}

static QStringList fields(const SessionState &v)
{
    return {QStringLiteral("state=%1").arg(v.state()), QStringLiteral("stateError=%1").arg(v.stateError())};
}

static QStringList fields(const Authenticator &v)
{
    // The getter is reached on a temporary opener made from v, so this line also relies on the
    // copy constructor carrying the certificate over.
    return {"certificate=" + OpenAuthenticator(v).getCertificate()};
}

static QStringList fields(const Jid &v)
{
    return {"jid=" + v.fullJid()};
}

static QStringList fields(const Address &v)
{
    return {"jid=" + v.jid().fullJid(), "applicationId=" + v.applicationId()};
}

static QStringList fields(const ErrorResponse &v)
{
    return {"error=" + text(v)};
}

static QStringList fields(const Acknowledgement &v)
{
    // The cast selects the RequestId overload; without it the call would resolve to this same
    // function and recurse without end. The derived overloads below use the same pattern, which
    // also puts the base lines first, as checkFieldChangeWithBase() needs.
    return fields(static_cast<const RequestId &>(v))
        << QStringLiteral("errorType=%1").arg(v.errorType()) << "serverError=" + text(v.serverError());
}

static QStringList fields(const Message &v)
{
    // A field added to Message needs a line here, a value in sampleMessage() and a row in
    // addMessageRows(); without the line, a copy that dropped it would go unnoticed.
    return fields(static_cast<const RequestId &>(v))
        << "payload=" + v.payload() << "payloadType=" + v.payloadType()
        << "payloadEncoding=" + v.payloadEncoding()
        << "timestamp=" + v.timestamp().toString(Qt::ISODateWithMs)
        << "iconUrl=" + v.iconUrl().toString() << "title=" + v.title() << "subtitle=" + v.subtitle()
        << "type=" + v.type() << "receiptRequested=" + flag(v.isReceiptRequested())
        << "wakeUp=" + flag(v.isWakeUp()) << "audioNotification=" + flag(v.isAudioNotification())
        << "sendReceiptSet=" + flag(OpenMessage<Message>(v).isSendReceiptSet())
        << QStringLiteral("maximumDelay=%1").arg(v.maximumDelay())
        << "fromAddress=" + text(v.fromAddress());
}

static QStringList fields(const PointToPointMessage &v)
{
    // Goes through the Message overload, which in turn goes through RequestId's, so the order is
    // id, message fields, then toAddress.
    return fields(static_cast<const Message &>(v)) << "toAddress=" + text(v.toAddress());
}

static QStringList fields(const ChannelMessage &v)
{
    return fields(static_cast<const Message &>(v)) << "channelPath=" + v.channelPath();
}

static QStringList fields(const Receipt &v)
{
    return fields(static_cast<const RequestId &>(v)) << "address=" + text(v.address());
}

static QStringList fields(const Channel &v)
{
    return {"channelPath=" + v.channelPath(), QStringLiteral("channelType=%1").arg(v.channelType())};
}

static QStringList fields(const ChannelConfiguration &v)
{
    // The lists are joined in order, so a reordered list counts as a change, and an empty one
    // leaves just the key, as in "banned=".
    return fields(static_cast<const Channel &>(v))
        << "title=" + v.title() << "description=" + v.description()
        << "subscribers=" + v.subscribers().join(',') << "publishers=" + v.publishers().join(',')
        << "banned=" + v.banned().join(',')
        << QStringLiteral("subscriberAccessModel=%1").arg(v.subscriberAccessModel())
        << QStringLiteral("publisherAccessModel=%1").arg(v.publisherAccessModel());
}

static QStringList fields(const ChannelAffiliation &v)
{
    return {"jid=" + v.jid().fullJid(), QStringLiteral("affiliation=%1").arg(v.affiliation())};
}

static QStringList fields(const ChannelAffiliations &v)
{
    QStringList list;
    for (const ChannelAffiliation &a : v.affiliations())
        list << fields(a).join(' ');
    return fields(static_cast<const RequestId &>(v))
        << "channelPath=" + v.channelPath() << "affiliations=" + list.join(',');
}

static QStringList fields(Subscriber v)
{
    return {"address=" + text(v.address()), QStringLiteral("subscription=%1").arg(v.subscription())};
}

static QStringList fields(const AccountInformation &v)
{
    // The application id has no line of its own; it shows only inside channelPath, which the
    // library derives from it and the jid.
    return {"jid=" + v.jid().fullJid(), "channelPath=" + v.channelPath()};
}

static QStringList fields(const ApplicationSettings &v)
{
    // Only the icon's size goes into the line, so two icons of equal size look alike here. The
    // images used in the rows are never painted, and QImage leaves such pixels uninitialised, so
    // their content would be no basis for a comparison.
    const QImage icon = OpenSettings(v).icon();
    return {"wakeUp=" + flag(v.isWakeUpEnabled()),
            "userNotification=" + flag(v.isUserNotificationEnabled()),
            "audioNotification=" + flag(v.isAudioNotificationEnabled()),
            "notificationUiUpdate=" + flag(v.isNotificationUiUpdate()),
            QStringLiteral("icon=%1x%2").arg(icon.width()).arg(icon.height())};
}

// Samples with every field away from its default, so that a copy that lost a field shows it.

static Address address(const QString &jid, const QString &applicationId)
{
    Address a;
    a.setJid(Jid(jid));
    a.setApplicationId(applicationId);
    return a;
}

static ErrorResponse sampleError()
{
    // The setters are open only on the derived type; the return converts back to a plain
    // ErrorResponse by copying its base part.
    OpenErrorResponse e;
    e.setType(ErrorResponse::Modify);
    e.setCondition(ErrorResponse::ItemNotFound);
    e.setApplicationCondition(ErrorResponse::InvalidJid);
    e.setUnSupportedFeature(ErrorResponse::Publish);
    return e;
}

// Fills the levels that all message classes share, id included. The callers for the derived
// classes then add their own field on top.
template <typename T>
static T sampleMessage()
{
    OpenMessage<T> m;
    m.setId(QStringLiteral("m-1"));
    m.setFromAddress(address(QStringLiteral("from@cd.ef/r"), QStringLiteral("com.example.from")));
    m.setPayload(QStringLiteral("payload"));
    m.setPayloadType(QStringLiteral("text/plain"));
    m.setPayloadEncoding(QStringLiteral("utf-8"));
    m.setTimestamp(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    m.setIconUrl(QUrl(QStringLiteral("http://icons.example/a.png")));
    m.setTitle(QStringLiteral("title"));
    m.setSubTitle(QStringLiteral("subtitle"));
    m.setType(QStringLiteral("news"));
    m.setRequestReceipt(true);
    m.setWakeUp(true);
    m.setAudioNotification(true);
    // The setter and the getter use different scales: the maximumDelay row sets 20 and expects to
    // read 20000.
    m.setMaximumDelay(10);
    // Leaves the receipt mark set in each sample, so that the rows also show that no other change
    // drops it. A test that needs an unmarked message can't start from this sample.
    m.sendReceipt();
    return m;
}

static PointToPointMessage samplePointToPoint()
{
    // The template argument must be the derived class itself; a plain Message would have no
    // toAddress to set.
    PointToPointMessage m = sampleMessage<PointToPointMessage>();
    m.setToAddress(address(QStringLiteral("to@cd.ef"), QStringLiteral("com.example.to")));
    return m;
}

static ChannelMessage sampleChannelMessage()
{
    ChannelMessage m = sampleMessage<ChannelMessage>();
    m.setChannelPath(QStringLiteral("/cd.ef/news"));
    return m;
}

static ChannelAffiliation affiliation(const QString &jid, ChannelAffiliation::Affiliation value)
{
    ChannelAffiliation a;
    a.setJid(Jid(jid));
    a.setAffiliation(value);
    return a;
}

static ChannelConfiguration sampleConfiguration()
{
    // The three lists hold different values, and the two access models differ as well, so a copy
    // that mixed up two fields of the same type would show.
    ChannelConfiguration c;
    c.setChannelPath(QStringLiteral("/cd.ef/news"));
    c.setChannelType(Channel::Collection);
    c.setTitle(QStringLiteral("News"));
    c.setDescription(QStringLiteral("All the news"));
    c.setSubscribers({QStringLiteral("s1"), QStringLiteral("s2")});
    c.setPublishers({QStringLiteral("p1"), QStringLiteral("p2")});
    c.setBanned({QStringLiteral("b1"), QStringLiteral("b2")});
    c.setSubscriberAccessModel(ChannelConfiguration::AccessModel1);
    c.setPublisherAccessModel(ChannelConfiguration::AccessModel2);
    return c;
}

// One row of the value-semantics table: a sample, a change of one field (or of the lines that
// derive from it) on a copy, and the lines that change.
struct FieldRow {
    // The closure hides the class under test behind void(), which lets rows for unrelated types
    // share one column of the table.
    std::function<void()> run;
};
// Test columns are stored by metatype, so the column types need these declarations, and they must
// come before the first addColumn() or QFETCH that uses the type.
Q_DECLARE_METATYPE(FieldRow)
Q_DECLARE_METATYPE(std::function<void()>)
Q_DECLARE_METATYPE(std::function<void(ChannelMessage &)>)

template <typename T>
static void checkFieldChange(const T &sample, const std::function<void(T &)> &change,
                             const QStringList &changedLines)
{
    // Runs one row for T. It takes the sample's lines, replaces those named in changedLines to get
    // the expected state, and then checks the original, the changed copy, the copy inside a
    // QVariant and an assigned copy against them.
    const T original = sample;
    const QStringList before = fields(original);
    QStringList expected = before;
    for (const QString &line : changedLines) {
        // The key keeps its '=', so that it matches a whole name: for "type=sports" the key is
        // "type=", and since the match is at the start of the line, "payloadType=text/plain" is
        // not taken for it.
        const QString key = line.left(line.indexOf(QLatin1Char('=')) + 1);
        auto it = std::find_if(expected.begin(), expected.end(),
                               [&key](const QString &l) { return l.startsWith(key); });
        // Catches a misspelt key in a row. QVERIFY2 returns from this helper on failure, so the
        // iterator is not dereferenced at the end of the list.
        QVERIFY2(it != expected.end(), qPrintable("no field " + key));
        // Without this check a row whose new value equals the sample's would pass even if the
        // change did nothing.
        QVERIFY2(*it != line, qPrintable("the sample already has " + line));
        *it = line;
    }

    // Before the change the two objects may share their data; the write has to split them.
    T copy = original;
    change(copy);
    // The original must still have its old lines. The next comparison covers all lines of the
    // copy, so it fails both when the changed field is wrong and when some other field was lost on
    // the way.
    QCOMPARE(fields(original), before);
    QCOMPARE(fields(copy), expected);

    // QVariant copies the value in and out through the registered metatype, so this also tests
    // that the type's registration goes with its copy constructor.
    const QVariant variant = QVariant::fromValue(copy);
    QCOMPARE(variant.userType(), qMetaTypeId<T>());
    QCOMPARE(fields(variant.value<T>()), expected);

    // Assignment onto a default-constructed object takes another path than the copy construction
    // above, and has to replace the target's data at each level.
    T assigned;
    assigned = copy;
    QCOMPARE(fields(assigned), expected);
}

// The same, and the base class's levels of the changed copy survive a copy into the base class.
template <typename T, typename Base>
static void checkFieldChangeWithBase(const T &sample, const std::function<void(T &)> &change,
                                     const QStringList &changedLines)
{
    // Rejects a wrong pair of classes in a row at compile time, with a plain message.
    static_assert(std::is_base_of<Base, T>::value, "not a base");
    checkFieldChange<T>(sample, change, changedLines);
    // A failed QCOMPARE in the called helper only returns from that helper; without this test the
    // rest would run on after a failure and report follow-up errors.
    if (QTest::currentTestFailed())
        return;

    T copy = sample;
    change(copy);
    const QStringList all = fields(copy);
    // Copies only the Base part, on purpose. For an Acknowledgement with the id changed to "a-2"
    // and Base = RequestId, what remains is the single line "id=a-2".
    const Base sliced = copy;
    const QStringList baseLines = fields(sliced);
    // Relies on fields() of the derived class starting with the lines of its base: the base's list
    // must equal the first part of the full list, with the changed value in it if the change was
    // on a base level.
    QCOMPARE(baseLines, all.mid(0, baseLines.size()));
    QCOMPARE(fields(QVariant::fromValue(sliced).template value<Base>()), baseLines);
}

// Callers name T explicitly. That lets a lambda convert to the std::function parameter, which type
// deduction would refuse, and makes an opener passed as the sample count as the plain library
// class.
template <typename T>
static void addRow(const char *tag, const T &sample, std::function<void(T &)> change,
                   const QStringList &changedLines)
{
    // The closure runs after the data function has returned, so [=] must copy the sample, the
    // change and the lines. The "%s" format keeps the tag from being read as a format string
    // itself.
    QTest::addRow("%s", tag) << FieldRow{[=] { checkFieldChange<T>(sample, change, changedLines); }};
}

// Chosen when a call names two types. With only one, Base can't be deduced and the overload above
// is taken.
template <typename T, typename Base>
static void addRow(const char *tag, const T &sample, std::function<void(T &)> change,
                   const QStringList &changedLines)
{
    QTest::addRow("%s", tag)
        << FieldRow{[=] { checkFieldChangeWithBase<T, Base>(sample, change, changedLines); }};
}

// Rows for every field of Message, on any class of the message family.
template <typename T, typename Base>
static void addMessageRows(const char *className, const T &sample)
{
    // Builds tags such as "ChannelMessage.title". The temporary byte array lives until the end of
    // the addRow() call it is passed to, which is long enough, as the test row keeps its own text.
    auto tag = [className](const char *field) {
        return QByteArray(className) + '.' + field;
    };
    using Change = std::function<void(T &)>;
    const Address other = address(QStringLiteral("other@cd.ef"), QStringLiteral("com.example.other"));
    addRow<T, Base>(tag("id"), sample, Change([](T &m) { m.setId(QStringLiteral("m-2")); }), {"id=m-2"});
    addRow<T, Base>(tag("payload"), sample, Change([](T &m) { m.setPayload(QStringLiteral("other")); }),
                    {"payload=other"});
    addRow<T, Base>(tag("payloadType"), sample,
                    Change([](T &m) { m.setPayloadType(QStringLiteral("text/html")); }),
                    {"payloadType=text/html"});
    addRow<T, Base>(tag("payloadEncoding"), sample,
                    Change([](T &m) { m.setPayloadEncoding(QStringLiteral("base64")); }),
                    {"payloadEncoding=base64"});
    // The timestamp setter is protected, so the change works on an opener made from m and assigns
    // the result back; without the assignment m would stay as it was. The fromAddress row does the
    // same.
    addRow<T, Base>(tag("timestamp"), sample, Change([](T &m) {
                        OpenMessage<T> open(m);
                        // The time is given in UTC, which ISO output marks with "Z"; a local time
                        // would make the expected text depend on the machine's time zone.
                        open.setTimestamp(QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9), Qt::UTC));
                        m = open;
                    }),
                    {"timestamp=2021-05-06T07:08:09.000Z"});
    addRow<T, Base>(tag("iconUrl"), sample,
                    Change([](T &m) { m.setIconUrl(QUrl(QStringLiteral("http://icons.example/b.png"))); }),
                    {"iconUrl=http://icons.example/b.png"});
    // A null string gives the bare line "title=", the same as an empty one, so this row shows that
    // the title is cleared but not which of the two is stored.
    addRow<T, Base>(tag("title"), sample, Change([](T &m) { m.setTitle(QString()); }), {"title="});
    addRow<T, Base>(tag("subtitle"), sample, Change([](T &m) { m.setSubTitle(QStringLiteral("sub 2")); }),
                    {"subtitle=sub 2"});
    addRow<T, Base>(tag("type"), sample, Change([](T &m) { m.setType(QStringLiteral("sports")); }),
                    {"type=sports"});
    addRow<T, Base>(tag("receiptRequested"), sample, Change([](T &m) { m.setRequestReceipt(false); }),
                    {"receiptRequested=false"});
    addRow<T, Base>(tag("wakeUp"), sample, Change([](T &m) { m.setWakeUp(false); }), {"wakeUp=false"});
    addRow<T, Base>(tag("audioNotification"), sample, Change([](T &m) { m.setAudioNotification(false); }),
                    {"audioNotification=false"});
    addRow<T, Base>(tag("maximumDelay"), sample, Change([](T &m) { m.setMaximumDelay(20); }),
                    {"maximumDelay=20000"});
    // The address is captured by value because the change runs long after this function's local
    // variable is gone.
    addRow<T, Base>(tag("fromAddress"), sample, Change([other](T &m) {
                        OpenMessage<T> open(m);
                        open.setFromAddress(other);
                        m = open;
                    }),
                    {"fromAddress=" + text(other)});
}

// Qt Test calls the slot ending in _data first to fill the table, then the slot of the same name
// once for each row. Slots without such a partner run once.
class TestValueSemantics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the slots in the order of their declaration, and that puts this one ahead of
    // the rest. Moving it down would let the other tests' qMetaTypeId() and QVariant calls
    // register the types first.
    void metaTypesRegisteredAtLoad_data();
    void metaTypesRegisteredAtLoad();
    void fieldSurvivesDetach_data();
    void fieldSurvivesDetach();
    void levelsDetachAlone_data();
    void levelsDetachAlone();
    void selfAssignmentKeepsData();
    void destructionThroughBase_data();
    void destructionThroughBase();
    void sessionStateEquality_data();
    void sessionStateEquality();
    void acknowledgementIsError_data();
    void acknowledgementIsError();
    void serverErrorIsACopy();
};

// Runs first, before any test asks for a metatype id and so registers it by itself.
void TestValueSemantics::metaTypesRegisteredAtLoad_data()
{
    QTest::addColumn<QByteArray>("name");
    // Names are looked up as text, so they must be spelled in full, with the namespace also inside
    // QList<>.
    for (const char *name : {"Korvane::RequestId", "QList<Korvane::RequestId>", "Korvane::SessionState",
                             "Korvane::Authenticator", "Korvane::Acknowledgement", "Korvane::ErrorResponse",
                             "Korvane::Jid", "Korvane::Address", "Korvane::Message",
                             "Korvane::PointToPointMessage", "Korvane::ChannelMessage", "Korvane::Receipt",
                             "Korvane::Channel", "QList<Korvane::Channel>", "Korvane::ChannelConfiguration",
                             "Korvane::ChannelAffiliation", "QList<Korvane::ChannelAffiliation>",
                             "Korvane::ChannelAffiliations", "Korvane::Subscription", "Korvane::Subscriber",
                             "QList<Korvane::Subscriber>", "Korvane::AccountInformation",
                             "Korvane::ApplicationSettings"})
        QTest::addRow("%s", name) << QByteArray(name);
}

void TestValueSemantics::metaTypesRegisteredAtLoad()
{
    QFETCH(QByteArray, name);
    // A lookup by name does not register anything; it yields UnknownType for a name that nobody
    // has registered so far.
    const int id = QMetaType::type(name);
    QVERIFY(id != QMetaType::UnknownType);
    // The reverse lookup must give the same text, so a name that is a mere alias for a type
    // registered under another name fails.
    QCOMPARE(QByteArray(QMetaType::typeName(id)), name);
}

void TestValueSemantics::fieldSurvivesDetach_data()
{
    // Each row below starts from a filled sample and touches one field, tagged "Class.field". The
    // classes with a base name it as second type, which adds the check of the base part.
    QTest::addColumn<FieldRow>("row");

    RequestId requestId;
    requestId.setId(QStringLiteral("r-1"));
    addRow<RequestId>("RequestId.id", requestId, [](RequestId &v) { v.setId(QStringLiteral("r-2")); },
                      {"id=r-2"});

    SessionState state;
    state.setState(Session::Connected);
    state.setStateError(Session::ConnectionError4);
    // The expected texts show enumerators by number, so a renumbered enum makes these rows fail
    // even if copying works.
    addRow<SessionState>("SessionState.state", state,
                         [](SessionState &v) { v.setState(Session::ConnectionState3); }, {"state=3"});
    addRow<SessionState>("SessionState.stateError", state,
                         [](SessionState &v) { v.setStateError(Session::EngineNotReachable); },
                         {"stateError=1"});

    Authenticator authenticator;
    authenticator.setCertificate(QStringLiteral("CERT-A"));
    addRow<Authenticator>("Authenticator.certificate", authenticator,
                          [](Authenticator &v) { v.setCertificate(QStringLiteral("CERT-B")); },
                          {"certificate=CERT-B"});

    addRow<Jid>("Jid.jid", Jid(QStringLiteral("ab@cd.ef/gh")),
                [](Jid &v) { v.setJid(QStringLiteral("xy@cd.ef")); }, {"jid=xy@cd.ef"});

    const Address sampleAddress = address(QStringLiteral("ab@cd.ef"), QStringLiteral("com.example.app"));
    addRow<Address>("Address.jid", sampleAddress,
                    [](Address &v) { v.setJid(Jid(QStringLiteral("xy@cd.ef"))); }, {"jid=xy@cd.ef"});
    addRow<Address>("Address.applicationId", sampleAddress,
                    [](Address &v) { v.setApplicationId(QStringLiteral("com.example.other")); },
                    {"applicationId=com.example.other"});

    const ErrorResponse error = sampleError();
    // The four error rows start from "4,7,3,30" and replace one number each, here the first by 5.
    // The other three numbers prove that the write through the opener kept the rest.
    addRow<ErrorResponse>("ErrorResponse.type", error, [](ErrorResponse &v) {
        OpenErrorResponse open(v);
        open.setType(ErrorResponse::Wait);
        v = open;
    }, {"error=5,7,3,30"});
    addRow<ErrorResponse>("ErrorResponse.condition", error, [](ErrorResponse &v) {
        OpenErrorResponse open(v);
        open.setCondition(ErrorResponse::UnexpectedRequest);
        v = open;
    }, {"error=4,22,3,30"});
    addRow<ErrorResponse>("ErrorResponse.applicationCondition", error, [](ErrorResponse &v) {
        OpenErrorResponse open(v);
        open.setApplicationCondition(ErrorResponse::Unsupported);
        v = open;
    }, {"error=4,7,21,30"});
    addRow<ErrorResponse>("ErrorResponse.unsupportedFeature", error, [](ErrorResponse &v) {
        OpenErrorResponse open(v);
        open.setUnSupportedFeature(ErrorResponse::SubscriptionNotifications);
        v = open;
    }, {"error=4,7,3,42"});

    // An opener serves as the sample so that its protected setters can be called; since the rows
    // name Acknowledgement as T, only that part is copied into the closure.
    OpenAck ack;
    ack.setId(QStringLiteral("a-1"));
    ack.setErrorType(Acknowledgement::ServerError);
    ack.setServerError(error);
    using AckChange = std::function<void(Acknowledgement &)>;
    addRow<Acknowledgement, RequestId>("Acknowledgement.id", ack,
                                       AckChange([](Acknowledgement &v) { v.setId(QStringLiteral("a-2")); }),
                                       {"id=a-2"});
    addRow<Acknowledgement, RequestId>("Acknowledgement.errorType", ack, AckChange([](Acknowledgement &v) {
        OpenAck open(v);
        open.setErrorType(Acknowledgement::Timeout);
        v = open;
    }), {"errorType=6"});
    // A default-constructed error reads "0,0,0,0", so this row tests replacing a filled nested
    // value by an empty one.
    addRow<Acknowledgement, RequestId>("Acknowledgement.serverError", ack, AckChange([](Acknowledgement &v) {
        OpenAck open(v);
        open.setServerError(ErrorResponse());
        v = open;
    }), {"serverError=0,0,0,0"});

    // The derived classes get the same rows as Message, since a write to an inherited field goes
    // through a different set of copied levels there. With Message as Base, the sliced part
    // includes the id line too.
    addMessageRows<Message, RequestId>("Message", sampleMessage<Message>());
    addMessageRows<PointToPointMessage, Message>("PointToPointMessage", samplePointToPoint());
    addRow<PointToPointMessage, Message>(
        "PointToPointMessage.toAddress", samplePointToPoint(),
        std::function<void(PointToPointMessage &)>([](PointToPointMessage &v) {
            v.setToAddress(address(QStringLiteral("x@y.z"), QStringLiteral("com.x")));
        }),
        {"toAddress=x@y.z|com.x"});
    addMessageRows<ChannelMessage, Message>("ChannelMessage", sampleChannelMessage());
    addRow<ChannelMessage, Message>(
        "ChannelMessage.channelPath", sampleChannelMessage(),
        std::function<void(ChannelMessage &)>([](ChannelMessage &v) {
            v.setChannelPath(QStringLiteral("/cd.ef/sports"));
        }),
        {"channelPath=/cd.ef/sports"});

    Receipt receipt;
    receipt.setId(QStringLiteral("rc-1"));
    receipt.setAddress(sampleAddress);
    using ReceiptChange = std::function<void(Receipt &)>;
    addRow<Receipt, RequestId>("Receipt.id", receipt,
                               ReceiptChange([](Receipt &v) { v.setId(QStringLiteral("rc-2")); }), {"id=rc-2"});
    addRow<Receipt, RequestId>("Receipt.address", receipt, ReceiptChange([](Receipt &v) {
        v.setAddress(address(QStringLiteral("x@y.z"), QStringLiteral("com.x")));
    }), {"address=x@y.z|com.x"});

    Channel channel;
    channel.setChannelPath(QStringLiteral("/cd.ef/news"));
    channel.setChannelType(Channel::Collection);
    addRow<Channel>("Channel.channelPath", channel,
                    [](Channel &v) { v.setChannelPath(QStringLiteral("/x")); }, {"channelPath=/x"});
    addRow<Channel>("Channel.channelType", channel, [](Channel &v) { v.setChannelType(Channel::Leaf); },
                    {"channelType=0"});

    const ChannelConfiguration configuration = sampleConfiguration();
    using ConfigurationChange = std::function<void(ChannelConfiguration &)>;
    // Shortens the rows that expect a single changed line. Capturing by reference is fine here
    // because the lambda is only called within this function, and addRow() copies the
    // configuration into the row.
    auto addConfigurationRow = [&](const char *tag, ConfigurationChange change, const QString &line) {
        addRow<ChannelConfiguration, Channel>(tag, configuration, change, {line});
    };
    addConfigurationRow("ChannelConfiguration.channelPath",
                        [](ChannelConfiguration &v) { v.setChannelPath(QStringLiteral("/x")); },
                        "channelPath=/x");
    addConfigurationRow("ChannelConfiguration.channelType",
                        [](ChannelConfiguration &v) { v.setChannelType(Channel::Leaf); }, "channelType=0");
    addConfigurationRow("ChannelConfiguration.title",
                        [](ChannelConfiguration &v) { v.setTitle(QStringLiteral("Sports")); }, "title=Sports");
    addConfigurationRow("ChannelConfiguration.description",
                        [](ChannelConfiguration &v) { v.setDescription(QStringLiteral("Goals")); },
                        "description=Goals");
    addConfigurationRow("ChannelConfiguration.subscribers",
                        [](ChannelConfiguration &v) { v.setSubscribers({QStringLiteral("s3")}); },
                        "subscribers=s3");
    addConfigurationRow("ChannelConfiguration.publishers",
                        [](ChannelConfiguration &v) { v.setPublishers({QStringLiteral("p3")}); },
                        "publishers=p3");
    // An empty list must replace "b1,b2" rather than be ignored, so the line ends right after the
    // '='.
    addConfigurationRow("ChannelConfiguration.banned",
                        [](ChannelConfiguration &v) { v.setBanned({}); }, "banned=");
    addConfigurationRow("ChannelConfiguration.subscriberAccessModel", [](ChannelConfiguration &v) {
        v.setSubscriberAccessModel(ChannelConfiguration::AccessModel0);
    }, "subscriberAccessModel=0");
    addConfigurationRow("ChannelConfiguration.publisherAccessModel", [](ChannelConfiguration &v) {
        v.setPublisherAccessModel(ChannelConfiguration::AccessModel1);
    }, "publisherAccessModel=1");

    const ChannelAffiliation member = affiliation(QStringLiteral("ab@cd.ef"), ChannelAffiliation::Member);
    addRow<ChannelAffiliation>("ChannelAffiliation.jid", member,
                               [](ChannelAffiliation &v) { v.setJid(Jid(QStringLiteral("x@y.z"))); },
                               {"jid=x@y.z"});
    // A value outside the enumerators is kept as it is.
    addRow<ChannelAffiliation>("ChannelAffiliation.affiliation", member, [](ChannelAffiliation &v) {
        v.setAffiliation(ChannelAffiliation::Affiliation(42));
    }, {"affiliation=42"});

    ChannelAffiliations affiliations;
    affiliations.setId(QStringLiteral("af-1"));
    affiliations.setChannel(QStringLiteral("/cd.ef/news"));
    // Two entries with different roles, so that a lost entry or a changed order shows in the
    // joined line.
    affiliations.setAffiliationList({member, affiliation(QStringLiteral("o@cd.ef"), ChannelAffiliation::Owner)});
    using AffiliationsChange = std::function<void(ChannelAffiliations &)>;
    addRow<ChannelAffiliations, RequestId>(
        "ChannelAffiliations.id", affiliations,
        AffiliationsChange([](ChannelAffiliations &v) { v.setId(QStringLiteral("af-2")); }), {"id=af-2"});
    addRow<ChannelAffiliations, RequestId>(
        "ChannelAffiliations.channelPath", affiliations,
        AffiliationsChange([](ChannelAffiliations &v) { v.setChannel(QStringLiteral("/x")); }),
        {"channelPath=/x"});
    // Setting a list replaces the old one: the two entries of the sample give way to the single
    // new one.
    addRow<ChannelAffiliations, RequestId>(
        "ChannelAffiliations.affiliations", affiliations, AffiliationsChange([](ChannelAffiliations &v) {
            v.setAffiliationList({affiliation(QStringLiteral("x@y.z"), ChannelAffiliation::Outcast)});
        }),
        {"affiliations=jid=x@y.z affiliation=5"});

    OpenSubscriber subscriber;
    subscriber.setAddress(sampleAddress);
    subscriber.setSubscription(SubscriptionSubscribed);
    addRow<Subscriber>("Subscriber.address", subscriber, [](Subscriber &v) {
        OpenSubscriber open(v);
        open.setAddress(address(QStringLiteral("x@y.z"), QStringLiteral("com.x")));
        v = open;
    }, {"address=x@y.z|com.x"});
    addRow<Subscriber>("Subscriber.subscription", subscriber, [](Subscriber &v) {
        OpenSubscriber open(v);
        open.setSubscription(SubscriptionUnknown);
        v = open;
    }, {"subscription=2"});

    OpenAccount account;
    account.setJid(Jid(QStringLiteral("ab@cd.ef/gh")));
    account.setApplicationId(QStringLiteral("com.example.app"));
    addRow<AccountInformation>("AccountInformation.jid", account, [](AccountInformation &v) {
        OpenAccount open(v);
        open.setJid(Jid(QStringLiteral("xy@cd.ef")));
        v = open;
    }, {"jid=xy@cd.ef", "channelPath=/xy@cd.ef/apps/com.example.app/"});
    // Shows up in the derived path alone, where "com.example.app" becomes "com.x"; the jid line
    // must stay, with its resource.
    addRow<AccountInformation>("AccountInformation.applicationId", account, [](AccountInformation &v) {
        OpenAccount open(v);
        open.setApplicationId(QStringLiteral("com.x"));
        v = open;
    }, {"channelPath=/ab@cd.ef/apps/com.x/"});

    ApplicationSettings settings;
    settings.setWakeUp(true);
    // One setter takes both the flag and the icon, so a row for one of them has to pass on the
    // other unchanged.
    settings.setUserNotification(true, QImage(16, 16, QImage::Format_ARGB32));
    settings.setAudioNotification(true);
    settings.setNotificationUiUpdate(true);
    addRow<ApplicationSettings>("ApplicationSettings.wakeUp", settings,
                                [](ApplicationSettings &v) { v.setWakeUp(false); }, {"wakeUp=false"});
    // Hands the current icon back in while turning the flag off. The expected "16x16" line then
    // also shows that the icon is kept when user notifications are disabled.
    addRow<ApplicationSettings>("ApplicationSettings.userNotification", settings, [](ApplicationSettings &v) {
        v.setUserNotification(false, OpenSettings(v).icon());
    }, {"userNotification=false"});
    addRow<ApplicationSettings>("ApplicationSettings.icon", settings, [](ApplicationSettings &v) {
        v.setUserNotification(true, QImage(20, 30, QImage::Format_ARGB32));
    }, {"icon=20x30"});
    addRow<ApplicationSettings>("ApplicationSettings.audioNotification", settings,
                                [](ApplicationSettings &v) { v.setAudioNotification(false); },
                                {"audioNotification=false"});
    addRow<ApplicationSettings>("ApplicationSettings.notificationUiUpdate", settings,
                                [](ApplicationSettings &v) { v.setNotificationUiUpdate(false); },
                                {"notificationUiUpdate=false"});
}

void TestValueSemantics::fieldSurvivesDetach()
{
    // The checks live in the closure, and what fails there is reported under the tag of the
    // current row.
    QFETCH(FieldRow, row);
    row.run();
}

// A ChannelMessage shows the sharing of two of its levels: the receipt mark travels only
// within shared message data, and channelPath() refers into the channel-message data.
void TestValueSemantics::levelsDetachAlone_data()
{
    // The change is applied to a copy; the two flags say whether the message data and the channel
    // data are still shared with the original afterwards.
    QTest::addColumn<std::function<void(ChannelMessage &)>>("change");
    QTest::addColumn<bool>("messageLevelShared");
    QTest::addColumn<bool>("channelLevelShared");

    // The id belongs to the RequestId level, so writing it must leave both levels above shared.
    QTest::addRow("identifier level")
        << std::function<void(ChannelMessage &)>([](ChannelMessage &m) { m.setId(QStringLiteral("m-2")); })
        << true << true;
    QTest::addRow("message level")
        << std::function<void(ChannelMessage &)>([](ChannelMessage &m) { m.setWakeUp(false); }) << false
        << true;
    QTest::addRow("channel level")
        << std::function<void(ChannelMessage &)>([](ChannelMessage &m) {
               m.setChannelPath(QStringLiteral("/cd.ef/sports"));
           })
        << true << false;
}

void TestValueSemantics::levelsDetachAlone()
{
    QFETCH(std::function<void(ChannelMessage &)>, change);
    QFETCH(bool, messageLevelShared);
    QFETCH(bool, channelLevelShared);

    // Built by hand rather than from sampleChannelMessage(), whose receipt mark is already set:
    // the original must start unmarked, or the check for a shared message level would succeed in
    // each row.
    ChannelMessage original;
    original.setId(QStringLiteral("m-1"));
    original.setWakeUp(true);
    original.setChannelPath(QStringLiteral("/cd.ef/news"));
    ChannelMessage copy = original;
    // channelPath() returns a reference, so equal addresses mean that both objects read the same
    // stored string. This confirms that the data is shared before the change; otherwise the later
    // comparisons would prove nothing.
    QCOMPARE(&copy.channelPath(), &original.channelPath());

    change(copy);
    QCOMPARE(&copy.channelPath() == &original.channelPath(), channelLevelShared);
    // Must follow the change. The mark reaches the original only if the message data is still
    // shared, so after setWakeUp(false) the original stays unmarked, while after setId() it sees
    // the mark. Sent earlier, it would reach the original in all rows.
    copy.sendReceipt();
    QCOMPARE(OpenMessage<ChannelMessage>(original).isSendReceiptSet(), messageLevelShared);

    // Whatever was split or left shared, the original's visible values must be the old ones.
    QCOMPARE(original.id(), QStringLiteral("m-1"));
    QCOMPARE(original.isWakeUp(), true);
    QCOMPARE(original.channelPath(), QStringLiteral("/cd.ef/news"));
}

void TestValueSemantics::selfAssignmentKeepsData()
{
    ChannelMessage message = sampleChannelMessage();
    const QStringList before = fields(message);
    // Remembers where the path is stored, to tell whether the data survives in place or is
    // released and rebuilt during the assignment.
    const QString *path = &message.channelPath();
    // The reference makes both sides the same object without writing message = message, which some
    // compilers warn about.
    ChannelMessage &same = message;
    message = same;
    // Comes before the field comparison, which reads the strings: an assignment that dropped its
    // only reference first would leave nothing valid to read.
    QCOMPARE(&message.channelPath(), path);
    QCOMPARE(fields(message), before);
}

// Under the sanitizer build a level left behind by a non-virtual destructor is a leak.
void TestValueSemantics::destructionThroughBase_data()
{
    QTest::addColumn<std::function<void()>>("destroy");
    QTest::addRow("Receipt as RequestId") << std::function<void()>([] {
        Receipt receipt;
        receipt.setAddress(address(QStringLiteral("ab@cd.ef"), QStringLiteral("com.x")));
        // The heap copy may share its data with the local receipt. Resetting the local one leaves
        // the last reference to the heap object, so the address is freed only if deleting through
        // RequestId runs Receipt's destructor.
        RequestId *base = new Receipt(receipt);
        receipt = Receipt(); // the heap copy is now the only owner
        delete base;
    });
    QTest::addRow("Acknowledgement as RequestId") << std::function<void()>([] {
        RequestId *base = new Acknowledgement;
        delete base;
    });
    QTest::addRow("PointToPointMessage as RequestId") << std::function<void()>([] {
        // The temporary sample is gone at the end of this statement, so the heap object is the
        // sole holder of its data when it is deleted.
        RequestId *base = new PointToPointMessage(samplePointToPoint());
        delete base;
    });
    QTest::addRow("ChannelMessage as Message") << std::function<void()>([] {
        Message *base = new ChannelMessage(sampleChannelMessage());
        delete base;
    });
    QTest::addRow("ChannelAffiliations as RequestId") << std::function<void()>([] {
        ChannelAffiliations *affiliations = new ChannelAffiliations;
        // The list is filled while the pointer still has the derived type, so there is data on the
        // derived level for the delete through the base to release.
        affiliations->setAffiliationList({affiliation(QStringLiteral("ab@cd.ef"), ChannelAffiliation::Owner)});
        RequestId *base = affiliations;
        delete base;
    });
    QTest::addRow("ChannelConfiguration as Channel") << std::function<void()>([] {
        Channel *base = new ChannelConfiguration(sampleConfiguration());
        delete base;
    });
}

void TestValueSemantics::destructionThroughBase()
{
    QFETCH(std::function<void()>, destroy);
    // There is nothing to compare: a row passes if the deletion runs through without a crash, and
    // leaks are left for the sanitizer to report.
    destroy();
}

void TestValueSemantics::sessionStateEquality_data()
{
    // Plain integers: the enums' metatypes come with the Session's meta-object.
    QTest::addColumn<int>("leftState");
    QTest::addColumn<int>("leftError");
    QTest::addColumn<int>("rightState");
    QTest::addColumn<int>("rightError");
    QTest::addColumn<bool>("equal");

    // The rows cover a match on the default-like values, a difference in the error alone, one in
    // the state alone, and a match on other values. Equality thus has to look at both parts.
    QTest::addRow("both default") << int(Session::Disconnected) << int(Session::NoError)
                                  << int(Session::Disconnected) << int(Session::NoError) << true;
    QTest::addRow("same state, other error")
        << int(Session::Disconnected) << int(Session::NoError) << int(Session::Disconnected)
        << int(Session::EngineNotReachable) << false;
    QTest::addRow("other state, same error")
        << int(Session::Connected) << int(Session::ConnectionError5) << int(Session::ConnectionState2)
        << int(Session::ConnectionError5) << false;
    QTest::addRow("both set alike") << int(Session::ConnectionState3) << int(Session::ConnectionError10)
                                    << int(Session::ConnectionState3) << int(Session::ConnectionError10)
                                    << true;
}

void TestValueSemantics::sessionStateEquality()
{
    QFETCH(int, leftState);
    QFETCH(int, leftError);
    QFETCH(int, rightState);
    QFETCH(int, rightError);
    QFETCH(bool, equal);

    SessionState left;
    // Turns the table's integers back into enumerators, undoing the int() casts made in the rows.
    left.setState(Session::State(leftState));
    left.setStateError(Session::StateError(leftError));
    SessionState right;
    right.setState(Session::State(rightState));
    right.setStateError(Session::StateError(rightError));
    // Compared in both directions, so an operator that treated its two sides differently would
    // fail.
    QCOMPARE(left == right, equal);
    QCOMPARE(right == left, equal);
}

void TestValueSemantics::acknowledgementIsError_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isError");
    // NoError is the one row that expects false; the others must count as errors, whether they
    // come from the engine, a timeout or the server.
    QTest::addRow("NoError") << int(Acknowledgement::NoError) << false;
    QTest::addRow("EngineError1") << int(Acknowledgement::EngineError1) << true;
    QTest::addRow("Timeout") << int(Acknowledgement::Timeout) << true;
    QTest::addRow("ServerError") << int(Acknowledgement::ServerError) << true;
    QTest::addRow("EngineError13") << int(Acknowledgement::EngineError13) << true;
}

void TestValueSemantics::acknowledgementIsError()
{
    QFETCH(int, type);
    QFETCH(bool, isError);
    OpenAck ack;
    ack.setErrorType(Acknowledgement::Type(type));
    QCOMPARE(ack.isError(), isError);
    // Reading the number back makes sure that the type is stored as given, so that isError() was
    // judged on the intended value.
    QCOMPARE(int(ack.errorType()), type);
}

void TestValueSemantics::serverErrorIsACopy()
{
    OpenAck ack;
    ack.setErrorType(Acknowledgement::ServerError);
    ack.setServerError(sampleError());

    // Changing the returned error must not reach the one held by the acknowledgement, even if the
    // two share data until the write. The held text stays "4,7,3,30", while the changed copy reads
    // "2,7,3,30".
    OpenErrorResponse returned(ack.serverError());
    returned.setType(ErrorResponse::Cancel);
    QCOMPARE(text(ack.serverError()), QStringLiteral("4,7,3,30"));
    QCOMPARE(text(returned), QStringLiteral("2,7,3,30"));
}

// Generates a main() with a QCoreApplication, so the tests run without a display; QImage, unlike
// QPixmap, works without a GUI application. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestValueSemantics)
#include "tst_valuesemantics.moc"
