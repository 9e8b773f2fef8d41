/*
 * Adds a channel path to the requester message under TypeRetrieveAffiliation; it has no field for
 * affiliations, which need XmppRetrieveAffiliationResponseMessage and its map.
 */
#include "xmppretrieveaffiliationrequestmessage.h"

XmppRetrieveAffiliationRequestMessage::XmppRetrieveAffiliationRequestMessage()
    : XmppRequesterMessage(TypeRetrieveAffiliation)
{
}

XmppRetrieveAffiliationRequestMessage::~XmppRetrieveAffiliationRequestMessage() = default;

const QString &XmppRetrieveAffiliationRequestMessage::affiliationChannel() const { return m_affiliationChannel; }
void XmppRetrieveAffiliationRequestMessage::setAffiliationChannel(const QString &value) { QString(value).swap(m_affiliationChannel); }
