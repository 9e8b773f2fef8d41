#ifndef KORVANE_TOOLS_CANCELCOMMAND_H
#define KORVANE_TOOLS_CANCELCOMMAND_H

#include "command.h"

#include <korvane/requestid.h>

#include <QList>
#include <QObject>

/*!
    \class CancelCommand
    \brief korvane cancel: cancels messages by the request ids their send returned.

    An engine may scope request ids to the session that sent them (zelengined does); there,
    use the --cancel-after option of send and channel publish, which cancels from the sending
    session.
*/
class CancelCommand : public QObject, public Command
{
    Q_OBJECT

public:
    void addArguments(QCommandLineParser &parser) override;
    bool readArguments(const QCommandLineParser &parser, QString *error) override;
    void start(Client &client) override;

private:
    QList<Korvane::RequestId> m_ids;
};

#endif // KORVANE_TOOLS_CANCELCOMMAND_H
