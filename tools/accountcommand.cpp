/*
 * Requests the account information from the engine, prints the JID and the channel path when it
 * arrives and ends the run; positional arguments are turned down before that.
 */
#include "accountcommand.h"

#include "client.h"

#include <korvane/accountinformation.h>
#include <korvane/session.h>

#include <QCommandLineParser>

using namespace Korvane;

void AccountCommand::addArguments(QCommandLineParser &parser)
{
    Q_UNUSED(parser)
}

bool AccountCommand::readArguments(const QCommandLineParser &parser, QString *error)
{
    if (parser.positionalArguments().isEmpty())
        return true;
    *error = QStringLiteral("takes no arguments");
    return false;
}

void AccountCommand::start(Client &client)
{
    // Connected before the request is made, so the answer cannot be missed.
    connect(client.session(), &Session::accountInformationReceived, this,
            [&client](const AccountInformation &information) {
                // The signal may come again or after the run has ended otherwise; a finished run
                // must not print or set its status anew.
                if (client.isFinished())
                    return;
                const QString jid = information.jid().fullJid();
                const QString path = information.channelPath();
                client.output().print(QStringLiteral("account"),
                                      {{QStringLiteral("jid"), jid}, {QStringLiteral("channelPath"), path}},
                                      QStringLiteral("jid: %1\nchannel path: %2").arg(jid, path));
                client.finish(ExitStatus::Success);
            });
    client.await(QStringLiteral("the account information"));
    client.session()->getAccountInformation();
}
