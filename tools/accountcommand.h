#ifndef KORVANE_TOOLS_ACCOUNTCOMMAND_H
#define KORVANE_TOOLS_ACCOUNTCOMMAND_H

#include "command.h"

#include <QObject>

/*!
    \class AccountCommand
    \brief korvane account: the account's JID and the application's own channel path.
*/
class AccountCommand : public QObject, public Command
{
    Q_OBJECT

public:
    void addArguments(QCommandLineParser &parser) override;
    bool readArguments(const QCommandLineParser &parser, QString *error) override;
    void start(Client &client) override;
};

#endif // KORVANE_TOOLS_ACCOUNTCOMMAND_H
