/*
 * Holds the channel path and sender application of a message to publish; construction fixes the
 * type as TypePublish, and the setters store values without checking them.
 */
#include "xmpppublishmessage.h"

XmppPublishMessage::XmppPublishMessage()
    : XmppNotificationMessage(TypePublish)
{
}

XmppPublishMessage::~XmppPublishMessage() = default;

QString XmppPublishMessage::senderApplication() const { return m_senderApplication; }
void XmppPublishMessage::setSenderApplication(const QString &value) { m_senderApplication = value; }

QString XmppPublishMessage::channelPath() const { return m_channelPath; }
void XmppPublishMessage::setChannelPath(const QString &value) { m_channelPath = value; }

