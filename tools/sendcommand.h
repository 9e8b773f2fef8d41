#ifndef KORVANE_TOOLS_SENDCOMMAND_H
#define KORVANE_TOOLS_SENDCOMMAND_H

#include "command.h"

#include <korvane/pointtopointmessage.h>
#include <korvane/requestid.h>

#include <QObject>

/*!
    \class SendCommand
    \brief korvane send: one point-to-point message, optionally waiting for its receipt or
    cancelling it before it goes out.
*/
class SendCommand : public QObject, public Command
{
    Q_OBJECT

public:
    void addArguments(QCommandLineParser &parser) override;
    bool readArguments(const QCommandLineParser &parser, QString *error) override;
    void start(Client &client) override;

private:
    void send(const QString &jid);
    void advance();

    Client *m_client = nullptr;
    Korvane::PointToPointMessage m_message;
    QString m_application;
    QString m_jid;
    bool m_waitForReceipt = false;
    int m_cancelAfter = -1;
    Korvane::RequestId m_id;
    bool m_accepted = false;
    bool m_receiptArrived = false;
};

#endif // KORVANE_TOOLS_SENDCOMMAND_H
