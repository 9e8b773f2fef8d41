#ifndef KORVANE_TOOLS_LISTENCOMMAND_H
#define KORVANE_TOOLS_LISTENCOMMAND_H

#include "command.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

/*!
    \class ListenCommand
    \brief korvane listen: prints every message, receipt and subscription change as it arrives,
    until interrupted, until --count events, or until --duration has passed.

    The client's EventPrinter prints the events; the listener counts them and sets whether
    receipts are sent (not with --no-receipts) and messages marked consumed (--consume).
*/
class ListenCommand : public QObject, public Command
{
    Q_OBJECT

public:
    void addArguments(QCommandLineParser &parser) override;
    bool readArguments(const QCommandLineParser &parser, QString *error) override;
    void start(Client &client) override;

private:
    void listening();
    void counted();
    void durationPassed();

    Client *m_client = nullptr;
    QStringList m_subscribe;
    QHash<QString, QString> m_pendingSubscriptions; // request id -> path
    int m_count = -1;
    int m_duration = -1;
    int m_events = 0;
    bool m_sendReceipts = true;
    bool m_consume = false;
    QTimer m_durationTimer;
    QTimer m_linkCheck;
};

#endif // KORVANE_TOOLS_LISTENCOMMAND_H
