/*
 * Stores four flags and two marker texts on top of its requester base. The flags start false and
 * the markers empty, and each setter changes one field, so the calls may come in any order.
 */
#include "xmppgetwakeupmessages.h"

XmppGetWakeupMessages::XmppGetWakeupMessages()
    : XmppRequesterMessage(TypeGetWakeupMessages)
{
}

XmppGetWakeupMessages::~XmppGetWakeupMessages() = default;

bool XmppGetWakeupMessages::isFirstFlag() const { return m_isFirstFlag; }
void XmppGetWakeupMessages::setFirstFlag(bool value) { m_isFirstFlag = value; }

bool XmppGetWakeupMessages::isSecondFlag() const { return m_isSecondFlag; }
void XmppGetWakeupMessages::setSecondFlag(bool value) { m_isSecondFlag = value; }

const QString &XmppGetWakeupMessages::startMarker() const { return m_startMarker; }
// The argument is copied before the swap, so passing startMarker() itself keeps the text; the old
// text leaves with the temporary.
void XmppGetWakeupMessages::setStartMarker(const QString &value) { QString(value).swap(m_startMarker); }

const QString &XmppGetWakeupMessages::endMarker() const { return m_endMarker; }
void XmppGetWakeupMessages::setEndMarker(const QString &value) { QString(value).swap(m_endMarker); }

bool XmppGetWakeupMessages::isThirdFlag() const { return m_isThirdFlag; }
void XmppGetWakeupMessages::setThirdFlag(bool value) { m_isThirdFlag = value; }

bool XmppGetWakeupMessages::isFourthFlag() const { return m_isFourthFlag; }
void XmppGetWakeupMessages::setFourthFlag(bool value) { m_isFourthFlag = value; }
