/*
 * Tests application ids against a pattern, and the fields of a notification against the limits in
 * MessageLimits. unrepresentable() returns the text of the first problem it meets, or an empty
 * string when it finds none, so the order of its checks decides which problem is reported. Lengths
 * are QString sizes, counted in UTF-16 units rather than bytes, and a value exactly at its limit
 * passes.
 */
#include "messagelimits.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

QString tooLong(const char *what, int length, int limit)
{
    // The label is inserted first, so it must not contain a marker such as %2, which the later
    // arg() calls would replace.
    return QStringLiteral("%1 of %2 characters, over %3").arg(QLatin1String(what)).arg(length).arg(limit);
}

// The library refuses the XML special characters too: the value reaches the wire unescaped.
QString contentTypeProblem(const char *what, const QString &value)
{
    if (value.size() > MessageLimits::ContentType)
        return tooLong(what, value.size(), MessageLimits::ContentType);
    for (const QChar c : value) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('>') || c == QLatin1Char('<')
            || c == QLatin1Char('&'))
            return QStringLiteral("%1 with the character %2").arg(QLatin1String(what), c);
    }
    return QString();
}

} // namespace

bool MessageLimits::isValidApplicationId(const QString &applicationId)
{
    // Ids end up in file names and in JIDs, so keep them to a plain, bounded alphabet.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    // One letter or digit and up to 127 further characters allow ids of 1 to 128 characters; an
    // empty id, or one that starts with a dot such as ".app", does not match.
    return pattern.match(applicationId).hasMatch();
}

QString MessageLimits::unrepresentable(const XmppNotificationMessage::Notification &notification,
                                       const QString &senderApplication)
{
    // The reserved sender is exempt from the payload limit alone; the checks below still apply to
    // it.
    if (notification.body.size() > Payload && senderApplication != ReservedSender)
        return tooLong("a payload", notification.body.size(), Payload);
    // The pairs hold pointers so that the strings are not copied into the list; each label names
    // the field in the problem text.
    for (const auto &[what, value] : {std::pair<const char *, const QString *>{"a payload type", &notification.contentType},
                                      {"a payload encoding", &notification.encodingType}}) {
        const QString problem = contentTypeProblem(what, *value);
        if (!problem.isEmpty())
            return problem;
    }
    if (notification.title.size() > Title)
        return tooLong("a title", notification.title.size(), Title);
    if (notification.subTitle.size() > Title)
        return tooLong("a subtitle", notification.subTitle.size(), Title);
    if (notification.categoryType.size() > Type)
        return tooLong("a type", notification.categoryType.size(), Type);
    if (!notification.url.isEmpty()) {
        const QUrl url(notification.url);
        // The length that counts is that of the text QUrl gives back, which can differ from the
        // length of the string it was built from.
        if (!url.isEmpty() && url.toString().size() > IconUrl)
            return tooLong("an icon URL", url.toString().size(), IconUrl);
    }
    return QString();
}
