/*
 * Declares the message options on a parser and later carries their values into a Message. addTo()
 * must run before the command line is parsed, apply() and cancelAfter() after it. apply() leaves
 * most limits to the message's setters and turns a refusal into an error that names the option.
 * parseSeconds() is the shared reader of times, used by cancelAfter() and by the listen command.
 */
#include "messageoptions.h"

#include <korvane/message.h>

#include <QCommandLineParser>
#include <QFile>
#include <QUrl>

#include <cmath>
#include <cstdio>

using namespace Korvane;

void MessageOptions::addTo(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("payload-file"),
         QStringLiteral("Read the payload from <file> instead of the argument; - is standard input."),
         QStringLiteral("file")},
        {QStringLiteral("title"), QStringLiteral("Notification title (at most 140 characters)."), QStringLiteral("text")},
        {QStringLiteral("subtitle"), QStringLiteral("Notification subtitle (at most 140 characters)."), QStringLiteral("text")},
        {QStringLiteral("category"), QStringLiteral("Message category (at most 20 characters)."), QStringLiteral("text")},
        {QStringLiteral("payload-type"), QStringLiteral("Content type of the payload."), QStringLiteral("type")},
        {QStringLiteral("payload-encoding"), QStringLiteral("Encoding of the payload."), QStringLiteral("encoding")},
        {QStringLiteral("icon-url"), QStringLiteral("Icon to show with the notification."), QStringLiteral("url")},
        {QStringLiteral("wake-up"), QStringLiteral("Wake the receiving application up.")},
        {QStringLiteral("audio"), QStringLiteral("Ask for an alert sound with the notification.")},
        {QStringLiteral("max-delay"),
         QStringLiteral("Let the engine hold the message up to <seconds> (0 to 3600) to batch it."),
         QStringLiteral("seconds")},
        {QStringLiteral("cancel-after"),
         QStringLiteral("Cancel the message <seconds> after it was accepted, if it has not gone out; "
                        "succeeds only when it was cancelled."),
         QStringLiteral("seconds")},
    });
}

// Stops at the first refused value. The message may then be partly filled, so the caller should
// not send it after false.
bool MessageOptions::apply(const QCommandLineParser &parser, const QString &payload, Message *message,
                           QString *error)
{
    // A payload file replaces the payload argument entirely, even when the file is empty.
    QString text = payload;
    if (parser.isSet(QStringLiteral("payload-file"))) {
        const QString name = parser.value(QStringLiteral("payload-file"));
        QFile file(name);
        // QFile does not close a FILE handle it was given, so stdin stays open after this
        // function.
        const bool opened = name == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                       : file.open(QIODevice::ReadOnly);
        if (!opened) {
            *error = QStringLiteral("cannot read the payload file %1: %2").arg(name, file.errorString());
            return false;
        }
        // The whole input is the payload, including a final newline. Bytes that are not valid
        // UTF-8 become replacement characters.
        text = QString::fromUtf8(file.readAll());
    }
    // The size reported counts UTF-16 units, so many emoji count as two.
    if (!message->setPayload(text)) {
        *error = QStringLiteral("the payload has %1 characters; at most 5119 are allowed").arg(text.size());
        return false;
    }

    // Each setter applies the library's own rule; the command only says which one failed.
    struct TextOption {
        const char *name;
        // A pointer to the setter lets one loop handle all the text options; the setter returns
        // false when it refuses the value.
        bool (Message::*set)(const QString &);
        const char *rule;
    };
    // Each name must match one declared in addTo(). For an unknown name
    // QCommandLineParser::isSet() only warns and returns false, so the option would be silently
    // skipped.
    static const TextOption textOptions[] = {
        {"title", &Message::setTitle, "at most 140 characters"},
        {"subtitle", &Message::setSubTitle, "at most 140 characters"},
        {"category", &Message::setType, "at most 20 characters"},
        {"payload-type", &Message::setPayloadType, "at most 32 characters, none of ' \" < > &"},
        {"payload-encoding", &Message::setPayloadEncoding, "at most 32 characters, none of ' \" < > &"},
    };
    for (const TextOption &option : textOptions) {
        const QString name = QString::fromLatin1(option.name);
        // An option that was not given leaves its setter uncalled, while one given with an empty
        // value is still passed on.
        if (parser.isSet(name) && !(message->*option.set)(parser.value(name))) {
            *error = QStringLiteral("--%1 is refused: %2").arg(name, QLatin1String(option.rule));
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("icon-url"))
        && !message->setIconUrl(QUrl(parser.value(QStringLiteral("icon-url"))))) {
        *error = QStringLiteral("--icon-url is refused: at most 256 characters");
        return false;
    }
    // Unlike the text options, the two flags are written in both cases, so an absent flag sets
    // false.
    message->setWakeUp(parser.isSet(QStringLiteral("wake-up")));
    message->setAudioNotification(parser.isSet(QStringLiteral("audio")));
    if (parser.isSet(QStringLiteral("max-delay"))) {
        bool ok = false;
        const int seconds = parser.value(QStringLiteral("max-delay")).toInt(&ok);
        // toInt() refuses fractions such as "1.5"; the range is left to setMaximumDelay().
        if (!ok || !message->setMaximumDelay(seconds)) {
            *error = QStringLiteral("--max-delay takes whole seconds from 0 to 3600");
            return false;
        }
    }
    return true;
}

// The negative results cannot clash with a delay, because parseSeconds() refuses negative numbers.
// Zero is a valid delay, so callers must test for -1 and -2 and not for a false value.
int MessageOptions::cancelAfter(const QCommandLineParser &parser, QString *error)
{
    if (!parser.isSet(QStringLiteral("cancel-after")))
        return -1;
    int milliseconds = 0;
    if (!parseSeconds(parser.value(QStringLiteral("cancel-after")), &milliseconds)) {
        *error = QStringLiteral("--cancel-after takes a number of seconds");
        return -2;
    }
    return milliseconds;
}

// Fractions are allowed: "1.5" gives 1500. The upper limit of one day gives 86400000, which fits
// an int. On failure the output is left untouched.
bool MessageOptions::parseSeconds(const QString &text, int *milliseconds)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 24 * 3600)
        return false;
    *milliseconds = int(std::lround(seconds * 1000));
    return true;
}
