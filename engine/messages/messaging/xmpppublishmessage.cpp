/*
 * Adds a sender application and a channel path to the shared notification record, under the type
 * TypePublish. Both getters return references into the message, which must not outlive it.
 */
#include "xmpppublishmessage.h"

XmppPublishMessage::XmppPublishMessage()
    : XmppNotificationMessage(TypePublish)
{
}

XmppPublishMessage::~XmppPublishMessage() = default;

const QString &XmppPublishMessage::senderApplication() const { return m_senderApplication; }
void XmppPublishMessage::setSenderApplication(const QString &value) { QString(value).swap(m_senderApplication); }

const QString &XmppPublishMessage::channelPath() const { return m_channelPath; }
void XmppPublishMessage::setChannelPath(const QString &value) { QString(value).swap(m_channelPath); }

