#include "basemessage.h"

BaseMessage::BaseMessage() = default;
BaseMessage::~BaseMessage() = default;

bool BaseMessage::hasError() const { return m_hasError; }
void BaseMessage::setHasError(bool hasError) { m_hasError = hasError; }

QString BaseMessage::messageId() const { return m_messageId; }
void BaseMessage::setMessageId(const QString &messageId) { m_messageId = messageId; }

BaseMessage::XmppMessageDirection BaseMessage::direction() const { return m_direction; }
void BaseMessage::setDirection(XmppMessageDirection direction) { m_direction = direction; }

BaseMessage::XmppGeneralError BaseMessage::generalError() const { return m_generalError; }
void BaseMessage::setGeneralError(XmppGeneralError error) { m_generalError = error; }

BaseMessage::XmppChannelError BaseMessage::channelError() const { return m_channelError; }
void BaseMessage::setChannelError(XmppChannelError error) { m_channelError = error; }

BaseMessage::XmppErrorType BaseMessage::xmppErrorType() const { return m_xmppErrorType; }
void BaseMessage::setXmppErrorType(XmppErrorType type) { m_xmppErrorType = type; }

BaseMessage::XmppErrorFeature BaseMessage::xmppErrorFeature() const { return m_xmppErrorFeature; }
void BaseMessage::setXmppErrorFeature(XmppErrorFeature feature) { m_xmppErrorFeature = feature; }
