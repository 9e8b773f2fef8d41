/*
 * Holds an account's JID and an application id, and joins the two into the path under which the
 * application's channels lie. The setters store what they get unchecked, and the path is built
 * anew at each call, so it follows later changes of either part.
 */
#include <korvane/accountinformation.h>

#include <QDebug>

namespace Korvane {

class AccountInformationData : public QSharedData
{
public:
    virtual ~AccountInformationData() = default;

    Jid jid;
    QString applicationId;
};

AccountInformation::AccountInformation()
    : d(new AccountInformationData)
{
}

AccountInformation::AccountInformation(const AccountInformation &other) = default;
AccountInformation &AccountInformation::operator=(const AccountInformation &other) = default;
AccountInformation::~AccountInformation() = default;

Jid AccountInformation::jid() const
{
    return d->jid;
}

QString AccountInformation::channelPath() const
{
    const QString bare = d->jid.bareJid();
    // Without a bare JID there is no account to root the path in, so the caller gets a null
    // string.
    if (bare.isEmpty())
        return QString();
    return QLatin1Char('/') + bare + QLatin1String("/apps/") + d->applicationId + QLatin1Char('/');
}

void AccountInformation::setJid(const Jid &jid)
{
    d->jid = jid;
}

void AccountInformation::setApplicationId(const QString &applicationId)
{
    d->applicationId = applicationId;
}

QDebug operator<<(QDebug debug, const AccountInformation &information)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "AccountInformation(jid=" << information.jid().fullJid()
                    << ", channelPath=" << information.channelPath() << ')';
    return debug;
}

} // namespace Korvane
