#ifndef XMPPRETRIEVEAFFILIATIONREQUESTMESSAGE_H
#define XMPPRETRIEVEAFFILIATIONREQUESTMESSAGE_H

#include "xmpprequestermessage.h"

#include <QString>

/*!
    \class XmppRetrieveAffiliationRequestMessage
    \brief A request for the affiliations of a channel; also the reply that carries no affiliation data.
*/
class XmppRetrieveAffiliationRequestMessage : public XmppRequesterMessage
{
public:
    /*! Constructs an empty message of type TypeRetrieveAffiliation. */
    XmppRetrieveAffiliationRequestMessage();
    ~XmppRetrieveAffiliationRequestMessage() override;

    /*! Returns the path of the channel. */
    const QString &affiliationChannel() const;
    /*! Sets affiliationChannel() to \a value. */
    void setAffiliationChannel(const QString &value);

private:
    QString m_affiliationChannel;
};

#endif // XMPPRETRIEVEAFFILIATIONREQUESTMESSAGE_H
