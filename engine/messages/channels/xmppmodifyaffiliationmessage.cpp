#include "xmppmodifyaffiliationmessage.h"

XmppModifyAffiliationMessage::XmppModifyAffiliationMessage()
    : XmppRequesterMessage(TypeModifyAffiliation)
{
}

XmppModifyAffiliationMessage::~XmppModifyAffiliationMessage() = default;

const QString &XmppModifyAffiliationMessage::affiliationChannel() const { return m_affiliationChannel; }
void XmppModifyAffiliationMessage::setAffiliationChannel(const QString &value) { QString(value).swap(m_affiliationChannel); }

QMap<QString, QString> XmppModifyAffiliationMessage::jidAffiliationMap() const { return m_jidAffiliationMap; }
void XmppModifyAffiliationMessage::setJidAffiliationMap(const QMap<QString, QString> &value) { m_jidAffiliationMap = value; }
