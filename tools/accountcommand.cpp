#include "accountcommand.h"

#include "client.h"

#include <korvane/accountinformation.h>
#include <korvane/jid.h>
#include <korvane/session.h>

#include <QCommandLineParser>

using namespace Korvane;

namespace {

// AccountInformation::channelPath() is built on Jid::bareJid(), which knows only domains of two
// labels or more, while an XMPP account's is often one ("alice@localhost"): the path came out
// empty. The rule is the same for any account, and only the value knows the application id, so
// the path is taken from a copy whose JID stands in for the account, with the account put back.
class AccountChannelPath : public AccountInformation
{
public:
    static QString of(const AccountInformation &information)
    {
        const QString path = information.channelPath();
        const QString account = information.jid().fullJid().section(QLatin1Char('/'), 0, 0);
        if (!path.isEmpty() || !account.contains(QLatin1Char('@')))
            return path;
        const QString standIn = QStringLiteral("account@stand.in");
        AccountChannelPath copy(information);
        copy.setJid(Jid(standIn));
        return QLatin1Char('/') + account + copy.channelPath().mid(1 + standIn.size());
    }

private:
    explicit AccountChannelPath(const AccountInformation &information)
        : AccountInformation(information)
    {
    }
};

} // namespace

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
    connect(client.session(), &Session::accountInformationReceived, this,
            [&client](const AccountInformation &information) {
                if (client.isFinished())
                    return;
                const QString jid = information.jid().fullJid();
                const QString path = AccountChannelPath::of(information);
                client.output().print(QStringLiteral("account"),
                                      {{QStringLiteral("jid"), jid}, {QStringLiteral("channelPath"), path}},
                                      QStringLiteral("jid: %1\nchannel path: %2").arg(jid, path));
                client.finish(ExitStatus::Success);
            });
    client.await(QStringLiteral("the account information"));
    client.session()->getAccountInformation();
}
