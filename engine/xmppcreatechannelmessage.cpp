#include "xmppcreatechannelmessage.h"

XmppCreateChannelMessage::XmppCreateChannelMessage()
    : XmppBaseMessage(TypeCreateChannel)
{
}

XmppCreateChannelMessage::~XmppCreateChannelMessage() = default;

QString XmppCreateChannelMessage::ownerApplicationId() const { return m_ownerApplicationId; }
void XmppCreateChannelMessage::setOwnerApplicationId(const QString &value) { m_ownerApplicationId = value; }

QString XmppCreateChannelMessage::channelPath() const { return m_channelPath; }
void XmppCreateChannelMessage::setChannelPath(const QString &value) { m_channelPath = value; }

QString XmppCreateChannelMessage::title() const { return m_title; }
void XmppCreateChannelMessage::setTitle(const QString &value) { m_title = value; }

QString XmppCreateChannelMessage::description() const { return m_description; }
void XmppCreateChannelMessage::setDescription(const QString &value) { m_description = value; }

QStringList XmppCreateChannelMessage::subscribingApplicationList() const { return m_subscribingApplicationList; }
void XmppCreateChannelMessage::setSubscribingApplicationList(const QStringList &value) { m_subscribingApplicationList = value; }

QStringList XmppCreateChannelMessage::publishingApplicationList() const { return m_publishingApplicationList; }
void XmppCreateChannelMessage::setPublishingApplicationList(const QStringList &value) { m_publishingApplicationList = value; }

QStringList XmppCreateChannelMessage::bannedApplicationList() const { return m_bannedApplicationList; }
void XmppCreateChannelMessage::setBannedApplicationList(const QStringList &value) { m_bannedApplicationList = value; }

int XmppCreateChannelMessage::subscriberAccessModel() const { return m_subscriberAccessModel; }
void XmppCreateChannelMessage::setSubscriberAccessModel(int value) { m_subscriberAccessModel = value; }

int XmppCreateChannelMessage::publisherAccessModel() const { return m_publisherAccessModel; }
void XmppCreateChannelMessage::setPublisherAccessModel(int value) { m_publisherAccessModel = value; }

int XmppCreateChannelMessage::nodeType() const { return m_nodeType; }
void XmppCreateChannelMessage::setNodeType(int value) { m_nodeType = value; }
