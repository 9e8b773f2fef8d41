/*
 * Holds a channel's configuration as plain values, stored and handed back without a check or
 * conversion. The message type is fixed at construction: the public constructor passes its own,
 * while the protected one lets XmppCreateChannelMessage reuse the same fields under
 * TypeCreateChannel. No setter touches another field, so they can be called in any order, and a
 * field that was never set reads as an empty string, an empty list or 0.
 */
#include "xmppchannelconfigurationresponsemessage.h"

XmppChannelConfigurationResponseMessage::XmppChannelConfigurationResponseMessage()
    : XmppBaseMessage(TypeChannelConfigurationResponse)
{
}

// A create request is therefore also an XmppChannelConfigurationResponseMessage, so a cast to this
// class alone does not tell the two apart.
XmppChannelConfigurationResponseMessage::XmppChannelConfigurationResponseMessage(XmppMessageType type)
    : XmppBaseMessage(type)
{
}

XmppChannelConfigurationResponseMessage::~XmppChannelConfigurationResponseMessage() = default;

const QString &XmppChannelConfigurationResponseMessage::channelPath() const { return m_channelPath; }
// The copy is made before the member changes and takes the old text with it when it is destroyed;
// a reference obtained earlier from channelPath() then shows the new text.
void XmppChannelConfigurationResponseMessage::setChannelPath(const QString &value) { QString(value).swap(m_channelPath); }

const QString &XmppChannelConfigurationResponseMessage::title() const { return m_title; }
void XmppChannelConfigurationResponseMessage::setTitle(const QString &value) { QString(value).swap(m_title); }

const QString &XmppChannelConfigurationResponseMessage::description() const { return m_description; }
void XmppChannelConfigurationResponseMessage::setDescription(const QString &value) { QString(value).swap(m_description); }

// The list is returned by value, so a caller that edits it changes only its own copy and must call
// the setter to store the result.
QStringList XmppChannelConfigurationResponseMessage::subscribingApplicationList() const { return m_subscribingApplicationList; }
void XmppChannelConfigurationResponseMessage::setSubscribingApplicationList(const QStringList &value) { m_subscribingApplicationList = value; }

QStringList XmppChannelConfigurationResponseMessage::publishingApplicationList() const { return m_publishingApplicationList; }
void XmppChannelConfigurationResponseMessage::setPublishingApplicationList(const QStringList &value) { m_publishingApplicationList = value; }

QStringList XmppChannelConfigurationResponseMessage::bannedApplicationList() const { return m_bannedApplicationList; }
void XmppChannelConfigurationResponseMessage::setBannedApplicationList(const QStringList &value) { m_bannedApplicationList = value; }

int XmppChannelConfigurationResponseMessage::subscriberAccessModel() const { return m_subscriberAccessModel; }
void XmppChannelConfigurationResponseMessage::setSubscriberAccessModel(int value) { m_subscriberAccessModel = value; }

int XmppChannelConfigurationResponseMessage::publisherAccessModel() const { return m_publisherAccessModel; }
void XmppChannelConfigurationResponseMessage::setPublisherAccessModel(int value) { m_publisherAccessModel = value; }

int XmppChannelConfigurationResponseMessage::nodeType() const { return m_nodeType; }
void XmppChannelConfigurationResponseMessage::setNodeType(int value) { m_nodeType = value; }
