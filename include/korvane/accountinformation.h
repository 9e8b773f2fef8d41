#ifndef KORVANE_ACCOUNTINFORMATION_H
#define KORVANE_ACCOUNTINFORMATION_H

#include <korvane/korvane_export.h>
#include <korvane/jid.h>

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

namespace Korvane {

class AccountInformationData;
class MessageBuilder;
class ResponseHandler;
class Session;
class SessionPrivate;

/*!
    \class Korvane::AccountInformation
    \brief The account the application is registered under, as the engine tells it.

    Arrives with Session::accountInformationReceived() after Session::getAccountInformation();
    only the library fills it.
*/
class KORVANE_EXPORT AccountInformation
{
public:
    /*! Constructs an empty account information with an empty channelPath(). */
    AccountInformation();
    /*! Constructs a copy of \a other that shares its data. */
    AccountInformation(const AccountInformation &other);
    /*! Makes this value share the data of \a other and returns it. */
    AccountInformation &operator=(const AccountInformation &other);
    /*! Destroys the value. */
    virtual ~AccountInformation();

    /*! Returns the account's JID. */
    Jid jid() const;
    /*!
        Returns the path of the application's own channel: "/" + the bare JID + "/apps/" + the
        application id + "/"; empty when the bare JID is empty.
    */
    QString channelPath() const;

protected:
    /*! Sets the account's JID to \a jid. */
    void setJid(const Jid &jid);
    /*! Sets the application id to \a applicationId. */
    void setApplicationId(const QString &applicationId);

private:
    friend class Session;
    friend class SessionPrivate;
    friend class MessageBuilder;
    friend class ResponseHandler;

    QSharedDataPointer<AccountInformationData> d;
};

/*! Writes \a information to \a debug in one line. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const AccountInformation &information);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::AccountInformation)

#endif // KORVANE_ACCOUNTINFORMATION_H
