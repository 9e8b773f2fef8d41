#include "xmppretrieveaffiliationrequestmessage.h"

XmppRetrieveAffiliationRequestMessage::XmppRetrieveAffiliationRequestMessage()
    : XmppBaseMessage(TypeRetrieveAffiliation)
{
}

XmppRetrieveAffiliationRequestMessage::~XmppRetrieveAffiliationRequestMessage() = default;

const QString &XmppRetrieveAffiliationRequestMessage::requesterApplicationId() const { return m_requesterApplicationId; }
void XmppRetrieveAffiliationRequestMessage::setRequesterApplicationId(const QString &value) { QString(value).swap(m_requesterApplicationId); }

const QString &XmppRetrieveAffiliationRequestMessage::affiliationChannel() const { return m_affiliationChannel; }
void XmppRetrieveAffiliationRequestMessage::setAffiliationChannel(const QString &value) { QString(value).swap(m_affiliationChannel); }
