// Certificates in an in-process engine: nothing of them stays in its memory once checked, and a
// connection that guesses is slowed down while the others are served.
#include <korvane/localengine.h>

#include "framedecoder.h"
#include "messagecodec.h"
#include "securehash.h"
#include "xmppconnectionmessage.h"
#include "xmppregistermessage.h"
#include "xmppunregistermessage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <vector>

using Korvane::LocalEngine;
using Korvane::LocalEngineOptions;

namespace {

const QString Alice = QStringLiteral("com.example.alice");
const QString Bob = QStringLiteral("com.example.bob");
const QString IpcId = QStringLiteral("{00000000-0000-0000-0000-0000000000c1}");

/*
    A certificate this process never holds in the clear: each character is kept XORed with a
    mask. Scanning compares against the masked form, so the scanner's own pattern is no copy.
*/
struct MaskedSecret {
    static constexpr int Length = 43; // a registry certificate: 32 bytes in unpadded base64url
    unsigned char mask = 0;
    QByteArray masked;

    static MaskedSecret random()
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        MaskedSecret secret;
        secret.mask = uchar(0x80 | QRandomGenerator::global()->bounded(1, 0x7f));
        for (int i = 0; i < Length; ++i)
            secret.masked.append(char(alphabet[QRandomGenerator::global()->bounded(64)] ^ secret.mask));
        return secret;
    }

    // The registry's hash of the certificate; the clear text lives on the stack for the call.
    QString sha256Hex() const
    {
        char clear[Length];
        for (int i = 0; i < Length; ++i)
            clear[i] = char(masked.at(i) ^ mask);
        const QByteArray hash = SecureHash::sha256(clear, Length);
        ::explicit_bzero(clear, sizeof clear);
        return QString::fromLatin1(hash.toHex());
    }

    // Whether \a size bytes at \a data hold the certificate in UTF-8 (\a stride 1) or UTF-16 (2).
    bool foundIn(const unsigned char *data, size_t size, int stride) const
    {
        const size_t span = size_t(Length) * size_t(stride);
        const unsigned char first = uchar(masked.at(0)) ^ mask;
        for (size_t at = 0; at + span <= size;) {
            const auto *hit = static_cast<const unsigned char *>(::memchr(data + at, first, size - span - at + 1));
            if (!hit)
                return false;
            bool whole = true;
            for (int i = 1; i < Length && whole; ++i) {
                whole = hit[i * stride] == (uchar(masked.at(i)) ^ mask);
                if (stride == 2 && whole)
                    whole = hit[i * stride - 1] == 0;
            }
            if (whole && stride == 2)
                whole = hit[span - 1] == 0;
            if (whole)
                return true;
            at = size_t(hit - data) + 1;
        }
        return false;
    }
};

// Where the process's readable memory holds \a secret: "" when nowhere, else the mapping. Huge
// reservations (a sanitizer's shadow) hold nothing written by the engine and are skipped.
QString whereInMemory(const MaskedSecret &secret)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return QStringLiteral("(no /proc/self/maps)");
    const QList<QByteArray> lines = maps.readAll().split('\n');
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0)
        return QStringLiteral("(no /proc/self/mem)");
    constexpr size_t Chunk = 1 << 20;
    constexpr size_t Overlap = 2 * MaskedSecret::Length;
    std::vector<unsigned char> buffer(Chunk + Overlap);
    QString found;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields.at(1).startsWith('r'))
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        const quint64 start = range.value(0).toULongLong(nullptr, 16);
        const quint64 end = range.value(1).toULongLong(nullptr, 16);
        if (end <= start || end - start > (quint64(1) << 30) || line.contains("[vvar]") || line.contains("[vsyscall]"))
            continue;
        for (quint64 at = start; at < end && found.isEmpty(); at += Chunk) {
            const size_t want = size_t(qMin<quint64>(Chunk + Overlap, end - at));
            const ssize_t got = ::pread(memory, buffer.data(), want, off_t(at));
            if (got <= 0)
                break;
            if (secret.foundIn(buffer.data(), size_t(got), 1) || secret.foundIn(buffer.data(), size_t(got), 2))
                found = QString::fromLatin1(line);
        }
        if (!found.isEmpty())
            break;
    }
    ::explicit_bzero(buffer.data(), buffer.size());
    ::close(memory);
    return found;
}

QByteArray registerFrame(const QString &certificate)
{
    XmppRegisterMessage registration;
    registration.setIpcId(IpcId);
    registration.setCertificate(certificate);
    registration.setApplicationPath(QStringLiteral("/usr/bin/app"));
    return MessageCodec::encodeFrame(registration);
}

// The connection states of the frames in \a bytes, in order.
QList<int> statesIn(const QByteArray &bytes)
{
    FrameDecoder decoder;
    decoder.feed(bytes);
    QList<int> states;
    while (auto message = decoder.takeMessage()) {
        if (message->type() == XmppBaseMessage::TypeConnection)
            states << static_cast<XmppConnectionMessage *>(message.get())->state();
    }
    return states;
}

// Sends frames over its own connection, from another process: the client's copies of the
// certificates are never in this one. Each frame's placeholder is swapped for the unmasked
// secret there, and the client waits for the engine's answer before the next frame.
const char ClientScript[] = R"(
import socket, sys
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(path)
replies = b''
for arg in sys.argv[2:]:
    frame, placeholder, masked, mask = arg.split(':')
    frame = bytes.fromhex(frame)
    if placeholder:
        clear = bytes(b ^ int(mask) for b in bytes.fromhex(masked))
        frame = frame.replace(bytes.fromhex(placeholder), clear)
    s.sendall(frame)
    reply = s.recv(65536)
    replies += reply
sys.stdout.write(replies.hex())
s.close()
)";

} // namespace

class TestEngineCertificates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hashIsTheRegistrysSha256_data();
    void hashIsTheRegistrysSha256();
    void noCopyAfterTheCheck();
    void guessingSlowsDownOnlyItsConnection();
};

void TestEngineCertificates::hashIsTheRegistrysSha256_data()
{
    // Around the lengths where the padding takes a second block, and over several blocks.
    QTest::addColumn<int>("length");
    for (int length : {0, 1, 43, 55, 56, 63, 64, 65, 119, 120, 1000})
        QTest::addRow("%d bytes", length) << length;
}

void TestEngineCertificates::hashIsTheRegistrysSha256()
{
    QFETCH(int, length);
    QByteArray input(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        input[i] = char(i * 7 + 3);
    QCOMPARE(SecureHash::sha256(input.constData(), input.size()).toHex(),
             QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

void TestEngineCertificates::noCopyAfterTheCheck()
{
    const MaskedSecret right = MaskedSecret::random();
    const MaskedSecret wrong = MaskedSecret::random();
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString registry = directory.filePath(QStringLiteral("registry.json"));
    {
        QFile file(registry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QJsonObject entry{{QStringLiteral("sha256"), right.sha256Hex()}};
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("applications"), QJsonObject{{Alice, entry}}}}).toJson());
    }
    LocalEngineOptions options;
    options.serverName = directory.filePath(QStringLiteral("engine"));
    options.registryFile = registry;
    LocalEngine engine(options);
    QVERIFY2(engine.start(), qPrintable(engine.errorString()));

    // The scanner finds a secret that is there.
    {
        std::unique_ptr<char[]> planted(new char[MaskedSecret::Length]);
        for (int i = 0; i < MaskedSecret::Length; ++i)
            planted[i] = char(right.masked.at(i) ^ right.mask);
        QVERIFY(!whereInMemory(right).isEmpty());
        ::explicit_bzero(planted.get(), MaskedSecret::Length);
    }
    QCOMPARE(whereInMemory(right), QString());

    const QString placeholder(MaskedSecret::Length, QLatin1Char('#'));
    const QByteArray placeholderHex = placeholder.toLatin1().toHex();
    const auto withSecret = [&](const MaskedSecret &secret) {
        return QString::fromLatin1(registerFrame(placeholder).toHex() + ':' + placeholderHex + ':'
                                   + secret.masked.toHex() + ':' + QByteArray::number(secret.mask));
    };
    XmppUnregisterMessage unregister;
    unregister.setIpcId(IpcId);
    unregister.setApplicationId(Alice);
    QProcess client;
    client.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(ClientScript), options.serverName, withSecret(wrong),
                  withSecret(right), QString::fromLatin1(MessageCodec::encodeFrame(unregister).toHex() + ":::0")});
    QVERIFY(client.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 20000);
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(statesIn(QByteArray::fromHex(client.readAllStandardOutput())), QList<int>({3, 5, 4}));
    QTRY_COMPARE(engine.clientCount(), 0);

    QCOMPARE(whereInMemory(right), QString());
    QCOMPARE(whereInMemory(wrong), QString());
}

void TestEngineCertificates::guessingSlowsDownOnlyItsConnection()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    LocalEngineOptions options;
    options.serverName = directory.filePath(QStringLiteral("engine"));
    LocalEngine engine(options);
    const QString alice = engine.addApplication(Alice);
    const QString bob = engine.addApplication(Bob);
    QVERIFY2(engine.start(), qPrintable(engine.errorString()));

    // The engine's own order of events, from its log.
    static QStringList events;
    events.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.engine.info=true"));
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.contains(QLatin1String("refused a registration")))
            events << QStringLiteral("refused");
        else if (text.contains(QLatin1String("wrong certificates")))
            events << QStringLiteral("slowed");
        else if (text.startsWith(QLatin1String("application ")) && text.endsWith(QLatin1String(" registered")))
            events << text.section(QLatin1Char(' '), 1, 1);
    });
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    });

    QLocalSocket guesser;
    QLocalSocket honest;
    QSignalSpy connected(&engine, &LocalEngine::clientConnected);
    guesser.connectToServer(options.serverName);
    honest.connectToServer(options.serverName);
    QTRY_COMPARE(connected.size(), 2);

    constexpr int Guesses = 6;
    QByteArray guesses;
    for (int i = 0; i < Guesses; ++i)
        guesses += registerFrame(QStringLiteral("guess-%1").arg(i));
    guesses += registerFrame(alice);
    guesser.write(guesses);
    guesser.flush();
    honest.write(registerFrame(bob));
    honest.flush();

    QByteArray guesserBytes;
    QTRY_VERIFY_WITH_TIMEOUT((guesserBytes += guesser.readAll(), statesIn(guesserBytes).size() == Guesses + 1), 20000);
    QList<int> expected;
    for (int i = 0; i < Guesses; ++i)
        expected << 3;
    expected << 5;
    QCOMPARE(statesIn(guesserBytes), expected);
    QByteArray honestBytes;
    QTRY_COMPARE((honestBytes += honest.readAll(), statesIn(honestBytes)), QList<int>({5}));

    // Three guesses go at once, the fourth is refused and starts the delay: Bob registers in
    // the meantime, and the guesser's later tries wait.
    QCOMPARE(events, QStringList({QStringLiteral("refused"), QStringLiteral("refused"), QStringLiteral("refused"),
                                  QStringLiteral("refused"), QStringLiteral("slowed"), Bob,
                                  QStringLiteral("refused"), QStringLiteral("refused"), Alice}));
}

QTEST_GUILESS_MAIN(TestEngineCertificates)
#include "tst_enginecertificates.moc"
