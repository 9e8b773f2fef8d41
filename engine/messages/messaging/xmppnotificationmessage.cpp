/*
 * Gives access to one notification record in two ways: as a whole, or field by field through
 * accessors that read and write the same record. A later call wins over an earlier one, whichever
 * way it came. Texts are stored as given, with no length check, so limits have to be applied
 * elsewhere.
 */
#include "xmppnotificationmessage.h"

// The derived class picks the type here; the record itself starts with empty texts and its three
// flags false.
XmppNotificationMessage::XmppNotificationMessage(XmppMessageType type)
    : XmppBaseMessage(type)
{
}

XmppNotificationMessage::~XmppNotificationMessage() = default;

// Returns a copy, so a change to it reaches the message only through setNotification().
XmppNotificationMessage::Notification XmppNotificationMessage::notification() const { return m_notification; }
// Replaces all ten fields at once: after setTitle("a"), a record with an empty title leaves
// title() empty. Set single fields after this call, not before.
void XmppNotificationMessage::setNotification(const Notification &value) { m_notification = value; }

// The reference points into the record: it must not outlive the message, and it shows the new text
// after setBody() or setNotification().
const QString &XmppNotificationMessage::body() const { return m_notification.body; }
void XmppNotificationMessage::setBody(const QString &value) { QString(value).swap(m_notification.body); }

const QString &XmppNotificationMessage::contentType() const { return m_notification.contentType; }
void XmppNotificationMessage::setContentType(const QString &value) { QString(value).swap(m_notification.contentType); }

const QString &XmppNotificationMessage::encodingType() const { return m_notification.encodingType; }
void XmppNotificationMessage::setEncodingType(const QString &value) { QString(value).swap(m_notification.encodingType); }

const QString &XmppNotificationMessage::url() const { return m_notification.url; }
void XmppNotificationMessage::setUrl(const QString &value) { QString(value).swap(m_notification.url); }

const QString &XmppNotificationMessage::title() const { return m_notification.title; }
void XmppNotificationMessage::setTitle(const QString &value) { QString(value).swap(m_notification.title); }

const QString &XmppNotificationMessage::subTitle() const { return m_notification.subTitle; }
void XmppNotificationMessage::setSubTitle(const QString &value) { QString(value).swap(m_notification.subTitle); }

const QString &XmppNotificationMessage::categoryType() const { return m_notification.categoryType; }
void XmppNotificationMessage::setCategoryType(const QString &value) { QString(value).swap(m_notification.categoryType); }

bool XmppNotificationMessage::isAlert() const { return m_notification.isAlert; }
void XmppNotificationMessage::setAlert(bool value) { m_notification.isAlert = value; }

bool XmppNotificationMessage::isReliable() const { return m_notification.isReliable; }
void XmppNotificationMessage::setReliable(bool value) { m_notification.isReliable = value; }

bool XmppNotificationMessage::isWakeUp() const { return m_notification.isWakeUp; }
void XmppNotificationMessage::setWakeUp(bool value) { m_notification.isWakeUp = value; }
