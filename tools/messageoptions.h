#ifndef KORVANE_TOOLS_MESSAGEOPTIONS_H
#define KORVANE_TOOLS_MESSAGEOPTIONS_H

#include <QString>

class QCommandLineParser;

namespace Korvane {
class Message;
}

/*!
    \class MessageOptions
    \brief The options that fill a message, shared by send and channel publish: the payload
    attributes and notification attributes, the maximum delay, and a cancellation after a delay.
*/
class MessageOptions
{
public:
    /*! Adds the options to \a parser. */
    static void addTo(QCommandLineParser &parser);

    /*!
        Fills \a message from the parsed options and \a payload. Returns false and sets \a error
        when the library refuses a value, naming the rule it breaks.
    */
    static bool apply(const QCommandLineParser &parser, const QString &payload, Korvane::Message *message,
                      QString *error);

    /*!
        Returns the milliseconds after which the message is to be cancelled, -1 when it is not,
        or -2 with \a error set when the option's value is not a number of seconds.
    */
    static int cancelAfter(const QCommandLineParser &parser, QString *error);

    /*! Reads a number of seconds from \a text into \a milliseconds; returns false if it is none. */
    static bool parseSeconds(const QString &text, int *milliseconds);
};

#endif // KORVANE_TOOLS_MESSAGEOPTIONS_H
