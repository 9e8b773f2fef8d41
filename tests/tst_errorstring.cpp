// The words a user reads for each error: one text of its own for every value the library
// produces, "Unknown error" for the rest, and the text follows the value through copies.

#include <korvane/acknowledgement.h>
#include <korvane/sessionstate.h>

#include <QMetaEnum>
#include <QSet>
#include <QtTest>

using namespace Korvane;

namespace {

// A using-declaration in a struct gives the inherited setter public access, so the free functions
// and tests here can call it.
struct OpenAck : Acknowledgement {
    using Acknowledgement::setErrorType;
};

// The cast lets through integers that have no enumerator, which is how the unknown values reach
// errorString().
QString ackText(int type)
{
    OpenAck ack;
    ack.setErrorType(Acknowledgement::Type(type));
    return ack.errorString();
}

QString stateText(int error)
{
    SessionState state;
    state.setStateError(Session::StateError(error));
    return state.errorString();
}

const QString Unknown = QStringLiteral("Unknown error");

} // namespace

class TestErrorString : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachValueHasItsOwnText_data();
    void eachValueHasItsOwnText();
    void copiesFollowTheValue();
};

void TestErrorString::eachValueHasItsOwnText_data()
{
    QTest::addColumn<QList<int>>("produced");
    QTest::addColumn<QList<int>>("unknown");
    QTest::addColumn<bool>("acknowledgement");

    // This list is kept by hand: a new value with its own text has to be added here. 9, 11 and 12
    // are the gaps inside 0 to 15, and 16 is the first value past them.
    QTest::addRow("Acknowledgement::Type") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 14, 15}
                                           << QList<int>{9, 11, 12, 16, -1, 1000} << true;
    QList<int> stateErrors;
    // Reading the keys from the meta-object brings a new enumerator into the test by itself. Two
    // keys sharing one value would list it twice and trip the repeat check.
    const QMetaEnum meta = QMetaEnum::fromType<Session::StateError>();
    for (int i = 0; i < meta.keyCount(); ++i)
        stateErrors.append(meta.value(i));
    QTest::addRow("Session::StateError") << stateErrors << QList<int>{8, 11, -1, 1000} << false;
}

void TestErrorString::eachValueHasItsOwnText()
{
    QFETCH(QList<int>, produced);
    QFETCH(QList<int>, unknown);
    QFETCH(bool, acknowledgement);
    const auto text = [acknowledgement](int value) { return acknowledgement ? ackText(value) : stateText(value); };

    // The set starts empty for each row, so the two enums may share a text such as "No error";
    // only a repeat within one enum fails.
    QSet<QString> seen;
    for (int value : qAsConst(produced)) {
        const QString words = text(value);
        QVERIFY2(!words.isEmpty() && words != Unknown, qPrintable(QString::number(value)));
        QVERIFY2(!seen.contains(words), qPrintable(QStringLiteral("%1 repeats \"%2\"").arg(value).arg(words)));
        seen.insert(words);
    }
    QCOMPARE(text(0), QStringLiteral("No error"));
    for (int value : qAsConst(unknown))
        QCOMPARE(text(value), Unknown);
}

void TestErrorString::copiesFollowTheValue()
{
    OpenAck ack;
    ack.setErrorType(Acknowledgement::Timeout);
    // The copy is a plain Acknowledgement, taken before the original changes. If the two shared
    // state without detaching, the copy would read "No error" below.
    const Acknowledgement copy = ack;
    ack.setErrorType(Acknowledgement::NoError);
    QCOMPARE(copy.errorString(), ackText(Acknowledgement::Timeout));
    QCOMPARE(ack.errorString(), QStringLiteral("No error"));

    SessionState state;
    state.setStateError(Session::ConnectionError10);
    SessionState stateCopy = state;
    state.setStateError(Session::NoError);
    QCOMPARE(stateCopy.errorString(), stateText(Session::ConnectionError10));
    QCOMPARE(state.errorString(), QStringLiteral("No error"));
}

QTEST_GUILESS_MAIN(TestErrorString)
#include "tst_errorstring.moc"
