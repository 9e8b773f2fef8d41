/*
 * Turns the positional arguments into request ids and hands them to a Cancellation, which reports
 * each outcome and ends the run. readArguments must come before start, since it fills the list
 * that start passes on.
 */
#include "cancelcommand.h"

#include "cancellation.h"

#include <QCommandLineParser>

using namespace Korvane;

void CancelCommand::addArguments(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("ids"), QStringLiteral("The request ids of the messages."),
                                 QStringLiteral("id..."));
}

bool CancelCommand::readArguments(const QCommandLineParser &parser, QString *error)
{
    const QStringList ids = parser.positionalArguments();
    if (ids.isEmpty()) {
        *error = QStringLiteral("expects at least one request id");
        return false;
    }
    for (const QString &text : ids) {
        RequestId id;
        id.setId(text);
        m_ids.append(id);
    }
    return true;
}

void CancelCommand::start(Client &client)
{
    // Parented to the command, so it is still there when the answer comes.
    auto *cancellation = new Cancellation(client, m_ids, this);
    cancellation->start();
}
