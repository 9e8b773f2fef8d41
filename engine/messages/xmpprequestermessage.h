#ifndef XMPPREQUESTERMESSAGE_H
#define XMPPREQUESTERMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppRequesterMessage
    \brief An engine message that names, besides its own application id, the application a
    query or change is made for: the channel queries, the removal of messages, the wake-up and
    the settings requests.

    The field has one meaning and one key in all of them, so it lives here once. The affiliation
    change names a requester too, but it builds on the affiliation list of the query's answer
    (XmppRetrieveAffiliationResponseMessage), so it declares the field itself.
*/
class XmppRequesterMessage : public XmppBaseMessage
{
public:
    ~XmppRequesterMessage() override;

    /*! Returns the application id of the requester. */
    const QString &requesterApplicationId() const { return m_requesterApplicationId; }
    /*! Sets requesterApplicationId() to \a value. */
    void setRequesterApplicationId(const QString &value) { QString(value).swap(m_requesterApplicationId); }

protected:
    /*! Constructs an empty message of type \a type; only the classes above make one. */
    explicit XmppRequesterMessage(XmppMessageType type);

private:
    QString m_requesterApplicationId;
};

#endif // XMPPREQUESTERMESSAGE_H
