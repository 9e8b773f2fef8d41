/*
 * Builds ids from a per-process random prefix and a base-36 counter, and parses them back
 * strictly. Writing and parsing must agree on digits and prefix, because a parsed counter stands
 * for a delivery of this run. Zero is never handed out by next(), so it can mean "not an id of
 * this run".
 */
#include "messageids.h"

#include <QUuid>

#include <atomic>
#include <cstring>

namespace Korvane {

namespace {

constexpr char Digits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char ReceiptSuffix[] = "-r";
// sizeof counts the terminating null, hence the minus one: the length is 2.
constexpr int ReceiptSuffixLength = sizeof ReceiptSuffix - 1;
// 12 base-36 digits hold any counter a process reaches.
constexpr int MaximumDigits = 12;

// \a prefix, \a counter in base 36, then \a suffix: one allocation.
QString runId(const QString &prefix, quint64 counter, QLatin1String suffix = QLatin1String())
{
    QChar digits[16];
    int length = 0;
    // Digits come out lowest first and are reversed below: 71 gives z, then 1, and ends as "1z".
    // The loop runs at least once, so 0 still gives "0".
    do {
        digits[length++] = QLatin1Char(Digits36[counter % 36]);
        counter /= 36;
    } while (counter);
    QString id(prefix.size() + length + suffix.size(), Qt::Uninitialized);
    QChar *out = id.data();
    std::memcpy(static_cast<void *>(out), prefix.constData(), size_t(prefix.size()) * sizeof(QChar));
    out += prefix.size();
    for (int i = length; i > 0; --i)
        *out++ = digits[i - 1];
    for (const char c : suffix)
        *out++ = QLatin1Char(c);
    return id;
}

// The counter of \a id if it is exactly what runId() makes (no other text may find a route of
// this run), else 0.
quint64 counterOf(QStringView id)
{
    const QString &prefix = MessageIds::runPrefix();
    const qsizetype length = id.size() - prefix.size();
    // The length test comes first, so that at() stays in range. A leading zero is refused because
    // "01" would otherwise read as the same counter as "1".
    if (length < 1 || length > MaximumDigits || id.at(prefix.size()) == QLatin1Char('0') || !id.startsWith(prefix))
        return 0;
    quint64 counter = 0;
    for (const QChar c : id.mid(prefix.size())) {
        const ushort u = c.unicode();
        const int digit = u >= '0' && u <= '9' ? u - '0' : u >= 'a' && u <= 'z' ? u - 'a' + 10 : -1;
        if (digit < 0)
            return 0;
        // Cannot overflow: twelve digits stay below 36^12, about 4.7e18, which fits in 64 bits.
        counter = counter * 36 + quint64(digit);
    }
    return counter;
}

} // namespace

const QString &MessageIds::runPrefix()
{
    static const QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('-');
    return prefix;
}

QString MessageIds::next(quint64 *counter)
{
    static std::atomic<quint64> last{0};
    // The atomic increment gives concurrent callers different values, starting at 1.
    const quint64 value = ++last;
    if (counter)
        *counter = value;
    return runId(runPrefix(), value);
}

QString MessageIds::idOf(const QString &prefix, quint64 counter)
{
    return runId(prefix, counter);
}

QString MessageIds::receiptIdOf(const QString &messageId)
{
    return messageId + QLatin1String(ReceiptSuffix);
}

QString MessageIds::receiptIdOf(quint64 counter)
{
    return runId(runPrefix(), counter, QLatin1String(ReceiptSuffix));
}

QString MessageIds::messageIdOf(const QString &receiptId)
{
    // Cuts two characters without looking at them, so the caller must pass a real receipt id.
    return receiptId.chopped(ReceiptSuffixLength);
}

bool MessageIds::follows(const QString &receiptId, const QString &messageId)
{
    // Compares in place, without building the expected receipt id.
    return receiptId.size() == messageId.size() + ReceiptSuffixLength
        && receiptId.endsWith(QLatin1String(ReceiptSuffix)) && QStringView(receiptId).left(messageId.size()) == messageId;
}

quint64 MessageIds::counterOfMessageId(QStringView id)
{
    return counterOf(id);
}

quint64 MessageIds::counterOfReceiptId(QStringView id)
{
    if (!id.endsWith(QLatin1String(ReceiptSuffix)))
        return 0;
    id.chop(ReceiptSuffixLength);
    return counterOf(id);
}

} // namespace Korvane
