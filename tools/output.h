#ifndef KORVANE_TOOLS_OUTPUT_H
#define KORVANE_TOOLS_OUTPUT_H

#include "exitstatus.h"

#include <QJsonObject>
#include <QString>

/*!
    \class Output
    \brief Where the command writes: one readable line, or one JSON object per line with
    --json, on standard output for results and events; one line on standard error per failure.

    Every line is flushed at once, so that a script reading a listener's output sees each event
    as it arrives.
*/
class Output
{
public:
    /*! Constructs an output writing JSON lines when \a json is true. */
    explicit Output(bool json);

    /*! Returns whether the output is JSON. */
    bool isJson() const { return m_json; }

    /*!
        Writes a result or an event: \a event as one JSON line, or \a text as one line. The
        event's kind is set as its "event" member.
    */
    void print(const QString &kind, QJsonObject event, const QString &text) const;

    /*!
        Reports a failure that ends the run with \a status: \a text as one line on standard
        error and, with --json, also a "failed" event on standard output that carries the
        status, \a details ("error" and "errorString" at least) and the text as "message".
    */
    void failed(ExitStatus status, const QString &text, QJsonObject details) const;

    /*! Writes \a text as one line on standard error, prefixed with the program name. */
    static void error(const QString &text);

private:
    bool m_json;
};

#endif // KORVANE_TOOLS_OUTPUT_H
