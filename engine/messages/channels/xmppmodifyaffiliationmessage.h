#ifndef XMPPMODIFYAFFILIATIONMESSAGE_H
#define XMPPMODIFYAFFILIATIONMESSAGE_H

#include "xmpprequestermessage.h"

#include <QMap>
#include <QString>

/*!
    \class XmppModifyAffiliationMessage
    \brief A request to change affiliations of a channel, and its reply.
*/
class XmppModifyAffiliationMessage : public XmppRequesterMessage
{
public:
    /*! Constructs an empty message of type TypeModifyAffiliation. */
    XmppModifyAffiliationMessage();
    ~XmppModifyAffiliationMessage() override;

    /*! Returns the path of the channel. */
    const QString &affiliationChannel() const;
    /*! Sets affiliationChannel() to \a value. */
    void setAffiliationChannel(const QString &value);
    /*! Returns full JID to affiliation text. */
    QMap<QString, QString> jidAffiliationMap() const;
    /*! Sets jidAffiliationMap() to \a value. */
    void setJidAffiliationMap(const QMap<QString, QString> &value);

private:
    QString m_affiliationChannel;
    QMap<QString, QString> m_jidAffiliationMap;
};

#endif // XMPPMODIFYAFFILIATIONMESSAGE_H
