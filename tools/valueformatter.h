#ifndef KORVANE_TOOLS_VALUEFORMATTER_H
#define KORVANE_TOOLS_VALUEFORMATTER_H

#include <korvane/acknowledgement.h>
#include <korvane/address.h>
#include <korvane/applicationsettings.h>
#include <korvane/channel.h>
#include <korvane/channelaffiliation.h>
#include <korvane/channelaffiliations.h>
#include <korvane/channelconfiguration.h>
#include <korvane/message.h>
#include <korvane/sessionstate.h>
#include <korvane/subscriber.h>

#include <QJsonObject>
#include <QString>

/*!
    \class ValueFormatter
    \brief The command's words for the library's values: a JSON object and a short readable
    text for each, and the names of the enumerations.

    Enumerations are written as the engine names them ("item-not-found", "publish-only",
    "collection"), so the output reads the same as the engine's documentation.
*/
class ValueFormatter
{
public:
    static QString stateText(const Korvane::SessionState &state);

    static QJsonObject toJson(const Korvane::Acknowledgement &ack);
    /*!
        The failure of \a ack by name and in words, with the server's error by its names, such as
        "ServerError: The server refused the request with an XMPP error (cancel, item-not-found)".
    */
    static QString failureText(const Korvane::Acknowledgement &ack);
    /*!
        The server error of \a ack as the names of its type, condition and application
        condition, "type/condition/application-condition", the last part empty when there is
        none; an empty text when the acknowledgement carries no server error.
    */
    static QString serverErrorKey(const Korvane::Acknowledgement &ack);

    static QJsonObject toJson(const Korvane::Address &address);
    static QString toText(const Korvane::Address &address);
    /*!
        An affiliation's key, "<bare JID>/<application id>" or an account's JID, spelled as
        toText() spells an application's address: "com.example.bob <user@example.org>".
    */
    static QString affiliateText(const Korvane::Jid &jid);

    static QJsonObject toJson(const Korvane::Message &message);
    /*! The attributes of \a message that are set, as "title \"Hi\", wake-up", or empty. */
    static QString attributesText(const Korvane::Message &message);

    static QJsonObject toJson(const Korvane::Channel &channel);
    static QJsonObject toJson(const Korvane::ChannelConfiguration &configuration);
    static QJsonObject toJson(const Korvane::ChannelAffiliation &affiliation);
    static QJsonObject toJson(Korvane::Subscriber subscriber);
    static QJsonObject toJson(const Korvane::ApplicationSettings &settings);

    static QString subscriptionName(Korvane::Subscription subscription);
    static QString channelTypeName(Korvane::Channel::ChannelType type);
    static QString affiliationName(Korvane::ChannelAffiliation::Affiliation affiliation);
    static QString accessModelName(Korvane::ChannelConfiguration::AccessModel model);
    static QString acknowledgementTypeName(Korvane::Acknowledgement::Type type);

    /*! Reads an affiliation name; returns false when \a name is none of them. */
    static bool parseAffiliation(const QString &name, Korvane::ChannelAffiliation::Affiliation *affiliation);
    /*! Reads an access model, by name or by number; returns false when \a name is neither. */
    static bool parseAccessModel(const QString &name, Korvane::ChannelConfiguration::AccessModel *model);
    /*! Reads a channel type name; returns false when \a name is neither. */
    static bool parseChannelType(const QString &name, Korvane::Channel::ChannelType *type);
};

#endif // KORVANE_TOOLS_VALUEFORMATTER_H
