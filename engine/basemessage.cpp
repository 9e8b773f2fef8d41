/*
 * Each setter stores its argument in one member with no check and no side effect, so recording a
 * general, channel or XMPP error leaves the flag returned by hasError() as it was; callers set
 * that separately.
 */
#include "basemessage.h"

BaseMessage::BaseMessage() = default;
BaseMessage::~BaseMessage() = default;

bool BaseMessage::hasError() const { return m_hasError; }
void BaseMessage::setHasError(bool hasError) { m_hasError = hasError; }

void BaseMessage::setMessageId(const QString &messageId) { m_messageId = messageId; }

void BaseMessage::setDirection(XmppMessageDirection direction) { m_direction = direction; }

void BaseMessage::setGeneralError(XmppGeneralError error) { m_generalError = error; }

void BaseMessage::setChannelError(XmppChannelError error) { m_channelError = error; }

void BaseMessage::setXmppErrorType(XmppErrorType type) { m_xmppErrorType = type; }

void BaseMessage::setXmppErrorFeature(XmppErrorFeature feature) { m_xmppErrorFeature = feature; }
