#ifndef MESSAGELIMITS_H
#define MESSAGELIMITS_H

#include "xmppnotificationmessage.h"

#include <QString>

/*!
    \namespace MessageLimits
    \brief What the library's message values can hold, for the engine to check a message that
    comes from outside before it hands it to an application.

    The library's setters refuse a value over these limits, and for a received message the
    field would then arrive empty: the engine refuses such a message instead. The application
    id rule is the registry's, which ids from outside must follow too.
*/
namespace MessageLimits {

/*! The longest payload, except from ReservedSender. */
constexpr int Payload = 5119;
/*! The longest payload type or encoding. */
constexpr int ContentType = 32;
/*! The longest title or subtitle. */
constexpr int Title = 140;
/*! The longest category type. */
constexpr int Type = 20;
/*! The longest icon URL, in its string form. */
constexpr int IconUrl = 256;
/*! The application whose payloads may be of any length. */
inline const QString ReservedSender = QStringLiteral("com.kep.zq.notifications");

/*! Returns whether \a applicationId is a valid application id. */
bool isValidApplicationId(const QString &applicationId);

/*!
    Returns what the library could not hold of \a notification from \a senderApplication, as a
    phrase for a log line ("a title of 141 characters, over 140"), or an empty string when it
    holds all of it.
*/
QString unrepresentable(const XmppNotificationMessage::Notification &notification,
                        const QString &senderApplication);

} // namespace MessageLimits

#endif // MESSAGELIMITS_H
