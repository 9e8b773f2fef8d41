/*
 * Stores a channel path and a map of affiliations, and lets XmppModifyAffiliationMessage reuse
 * both by passing its own type to the protected constructor.
 */
#include "xmppretrieveaffiliationresponsemessage.h"

XmppRetrieveAffiliationResponseMessage::XmppRetrieveAffiliationResponseMessage()
    : XmppBaseMessage(TypeRetrieveAffiliationResponse)
{
}

XmppRetrieveAffiliationResponseMessage::XmppRetrieveAffiliationResponseMessage(XmppMessageType type)
    : XmppBaseMessage(type)
{
}

XmppRetrieveAffiliationResponseMessage::~XmppRetrieveAffiliationResponseMessage() = default;

const QString &XmppRetrieveAffiliationResponseMessage::affiliationChannel() const { return m_affiliationChannel; }
void XmppRetrieveAffiliationResponseMessage::setAffiliationChannel(const QString &value) { QString(value).swap(m_affiliationChannel); }

// The map holds one affiliation per JID and iterates in the order of the JID text, not in the
// order of insertion; the setter replaces the whole map.
QMap<QString, QString> XmppRetrieveAffiliationResponseMessage::jidAffiliationMap() const { return m_jidAffiliationMap; }
void XmppRetrieveAffiliationResponseMessage::setJidAffiliationMap(const QMap<QString, QString> &value) { m_jidAffiliationMap = value; }
