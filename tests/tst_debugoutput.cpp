/*
 * Checks the text that the library's types print through QDebug: the exact line for some, and for
 * those with a certificate or payload that the content itself stays out. Each table row carries a
 * function that builds a value and prints it with debugText(); the test function calls it and
 * checks the text. The Open types only make setters public that the rows need.
 */
#include <korvane/korvane.h>

#include <QtTest>

#include <functional>

using namespace Korvane;

struct OpenAuthenticator : Authenticator {
    using Authenticator::getCertificate;
};
struct OpenAck : Acknowledgement {
    using Acknowledgement::setErrorType;
    using Acknowledgement::setServerError;
};
struct OpenError : ErrorResponse {
    using ErrorResponse::setCondition;
    using ErrorResponse::setType;
};

// The word after the value shows that the operator restored QDebug's spacing.
template <typename T>
static QString debugText(const T &value)
{
    QString text;
    // The temporary QDebug writes into `text` and is gone at the end of this statement, so the
    // text is complete when it is returned.
    QDebug(&text) << value << "next";
    return text;
}

// QTest keeps column values as meta types, so this type has to be declared before it can be used
// in addColumn() and QFETCH.
Q_DECLARE_METATYPE(std::function<QString()>)

class TestDebugOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneLine_data();
    void oneLine();
    void secretsStayOut_data();
    void secretsStayOut();
};

void TestDebugOutput::oneLine_data()
{
    QTest::addColumn<std::function<QString()>>("print");
    QTest::addColumn<QString>("expected");

    // The lambda is wrapped explicitly because the type of the streamed value must match the
    // column's type exactly; a bare lambda has a type of its own.
    QTest::addRow("Jid") << std::function<QString()>([] { return debugText(Jid(QStringLiteral("ab@cd.ef/gh"))); })
                         << "Jid(\"ab@cd.ef/gh\") next";
    QTest::addRow("SessionState") << std::function<QString()>([] {
        SessionState state;
        state.setState(Session::Connected);
        state.setStateError(Session::ConnectionError4);
        return debugText(state);
    }) << "SessionState(state=Connected, stateError=ConnectionError4) next";
    // Covers a nested value: the error response prints inside the acknowledgement's brackets. Its
    // enums appear as numbers, unlike the names in the SessionState row.
    QTest::addRow("Acknowledgement") << std::function<QString()>([] {
        OpenAck ack;
        ack.setId(QStringLiteral("r-7"));
        ack.setErrorType(Acknowledgement::ServerError);
        OpenError error;
        error.setType(ErrorResponse::Cancel);
        error.setCondition(ErrorResponse::ItemNotFound);
        ack.setServerError(error);
        return debugText(ack);
    }) << "Acknowledgement(id=\"r-7\", errorType=8, serverError=ErrorResponse(type=2, condition=7, "
          "applicationCondition=0, unsupportedFeature=0)) next";
    // The sender is left unset and must print as an Address with empty fields. The payload shows
    // only as its length, 12 for "hello world!".
    QTest::addRow("PointToPointMessage") << std::function<QString()>([] {
        PointToPointMessage message;
        message.setId(QStringLiteral("m-1"));
        Address to;
        to.setJid(Jid(QStringLiteral("ab@cd.ef")));
        to.setApplicationId(QStringLiteral("com.x"));
        message.setToAddress(to);
        message.setPayload(QStringLiteral("hello world!"));
        return debugText(message);
    }) << "PointToPointMessage(id=\"m-1\", from=Address(jid=\"\", applicationId=\"\"), "
          "to=Address(jid=\"ab@cd.ef\", applicationId=\"com.x\"), payload=12 chars) next";
}

void TestDebugOutput::oneLine()
{
    QFETCH(std::function<QString()>, print);
    QFETCH(QString, expected);
    // QDebug adds a space after each item, "next" included, so the text ends in one that the table
    // leaves out.
    QCOMPARE(print(), expected + QLatin1Char(' '));
}

void TestDebugOutput::secretsStayOut_data()
{
    // `secret` is a piece of text that must not appear, and `shown` one that must. The secret may
    // be just part of the value, as "SECRET" is of "SECRET-CERT".
    QTest::addColumn<std::function<QString()>>("print");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("shown");

    QTest::addRow("certificate") << std::function<QString()>([] {
        Authenticator authenticator;
        authenticator.setCertificate(QStringLiteral("SECRET-CERT"));
        return debugText(authenticator);
    }) << "SECRET" << "Authenticator(certificate=set)";
    // The counterpart of the row above: whether a certificate is set must still be visible.
    QTest::addRow("no certificate") << std::function<QString()>([] { return debugText(Authenticator()); })
                                    << "SECRET" << "Authenticator(certificate=none)";
    // "SECRET body" has 6 + 1 + 4 = 11 characters, so the length is printed while the text is not.
    QTest::addRow("channel message payload") << std::function<QString()>([] {
        ChannelMessage message;
        message.setChannelPath(QStringLiteral("/cd.ef/news"));
        message.setPayload(QStringLiteral("SECRET body"));
        return debugText(message);
    }) << "SECRET" << "payload=11 chars";
    QTest::addRow("message payload") << std::function<QString()>([] {
        Message message;
        message.setPayload(QStringLiteral("SECRET"));
        return debugText(message);
    }) << "SECRET" << "payload=6 chars";
}

void TestDebugOutput::secretsStayOut()
{
    QFETCH(std::function<QString()>, print);
    QFETCH(QString, secret);
    QFETCH(QString, shown);
    const QString text = print();
    // An empty text would pass this check too; the next one makes sure that the operator printed
    // something useful.
    QVERIFY2(!text.contains(secret), qPrintable(text));
    QVERIFY2(text.contains(shown), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestDebugOutput)
#include "tst_debugoutput.moc"
