#ifndef XMPPRETRIEVEAFFILIATIONREQUESTMESSAGE_H
#define XMPPRETRIEVEAFFILIATIONREQUESTMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppRetrieveAffiliationRequestMessage
    \brief A request for the affiliations of a channel; also the reply that carries no affiliation data.
*/
class XmppRetrieveAffiliationRequestMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeRetrieveAffiliation. */
    XmppRetrieveAffiliationRequestMessage();
    ~XmppRetrieveAffiliationRequestMessage() override;

    /*! Returns the application id of the requester. */
    const QString &requesterApplicationId() const;
    /*! Sets requesterApplicationId() to \a value. */
    void setRequesterApplicationId(const QString &value);
    /*! Returns the path of the channel. */
    const QString &affiliationChannel() const;
    /*! Sets affiliationChannel() to \a value. */
    void setAffiliationChannel(const QString &value);

private:
    QString m_requesterApplicationId;
    QString m_affiliationChannel;
};

#endif // XMPPRETRIEVEAFFILIATIONREQUESTMESSAGE_H
