/*
 * Writes events to standard output and failures to standard error, one write and flush per call.
 * In JSON mode a failure also appears as a "failed" event on standard output.
 */
#include "output.h"

#include <QJsonDocument>

#include <cstdio>

Output::Output(bool json)
    : m_json(json)
{
}

void Output::print(const QString &kind, QJsonObject event, const QString &text) const
{
    QByteArray line;
    if (m_json) {
        event.insert(QStringLiteral("event"), kind);
        line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    } else {
        line = text.toUtf8();
    }
    line.append('\n');
    // Writing by length keeps null characters in the text, and the flush lets a reader on a pipe
    // see the event immediately.
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void Output::error(const QString &text)
{
    const QByteArray line = "korvane: " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void Output::failed(ExitStatus status, const QString &text, QJsonObject details) const
{
    error(text);
    if (!m_json)
        return;
    details.insert(QStringLiteral("status"), int(status));
    details.insert(QStringLiteral("message"), text);
    // A caller's own errorString is kept; the text only fills the gap.
    if (!details.contains(QStringLiteral("errorString")))
        details.insert(QStringLiteral("errorString"), text);
    print(QStringLiteral("failed"), details, QString());
}
