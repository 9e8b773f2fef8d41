/*
 * Carries the account's full JID as unparsed text, which stays empty until the setter is called.
 */
#include "xmppaccountmessage.h"

XmppAccountMessage::XmppAccountMessage()
    : XmppBaseMessage(TypeAccount)
{
}

XmppAccountMessage::~XmppAccountMessage() = default;

const QString &XmppAccountMessage::fullJid() const { return m_fullJid; }
void XmppAccountMessage::setFullJid(const QString &value) { QString(value).swap(m_fullJid); }
