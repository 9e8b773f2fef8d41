#ifndef XMPPMODIFYAFFILIATIONMESSAGE_H
#define XMPPMODIFYAFFILIATIONMESSAGE_H

#include "xmppretrieveaffiliationresponsemessage.h"

#include <QString>

/*!
    \class XmppModifyAffiliationMessage
    \brief A request to change affiliations of a channel, and its reply.

    The list it carries (full JID to affiliation text) has the shape of the one a query answers
    with. Besides it, the request names the application it is made for.
*/
class XmppModifyAffiliationMessage : public XmppRetrieveAffiliationResponseMessage
{
public:
    /*! Constructs an empty message of type TypeModifyAffiliation. */
    XmppModifyAffiliationMessage();
    ~XmppModifyAffiliationMessage() override;

    /*! Returns the application id of the requester. */
    const QString &requesterApplicationId() const { return m_requesterApplicationId; }
    /*! Sets requesterApplicationId() to \a value. */
    void setRequesterApplicationId(const QString &value) { QString(value).swap(m_requesterApplicationId); }

private:
    QString m_requesterApplicationId;
};

#endif // XMPPMODIFYAFFILIATIONMESSAGE_H
