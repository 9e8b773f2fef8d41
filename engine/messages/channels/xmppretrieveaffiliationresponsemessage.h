#ifndef XMPPRETRIEVEAFFILIATIONRESPONSEMESSAGE_H
#define XMPPRETRIEVEAFFILIATIONRESPONSEMESSAGE_H

#include "xmppbasemessage.h"

#include <QMap>
#include <QString>

/*!
    \class XmppRetrieveAffiliationResponseMessage
    \brief The affiliations of a channel.

    A change of affiliations (XmppModifyAffiliationMessage) carries the same list, so it builds
    on this class.
*/
class XmppRetrieveAffiliationResponseMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeRetrieveAffiliationResponse. */
    XmppRetrieveAffiliationResponseMessage();
    ~XmppRetrieveAffiliationResponseMessage() override;

    /*! Returns the path of the channel. */
    const QString &affiliationChannel() const;
    /*! Sets affiliationChannel() to \a value. */
    void setAffiliationChannel(const QString &value);
    /*! Returns JID text to affiliation text. */
    QMap<QString, QString> jidAffiliationMap() const;
    /*! Sets jidAffiliationMap() to \a value. */
    void setJidAffiliationMap(const QMap<QString, QString> &value);

protected:
    /*! Constructs an empty message of type \a type, for the change request. */
    explicit XmppRetrieveAffiliationResponseMessage(XmppMessageType type);

private:
    QString m_affiliationChannel;
    QMap<QString, QString> m_jidAffiliationMap;
};

#endif // XMPPRETRIEVEAFFILIATIONRESPONSEMESSAGE_H
