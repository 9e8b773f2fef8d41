#ifndef KORVANE_CHANNELNODE_H
#define KORVANE_CHANNELNODE_H

#include "engineerror.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class XmppCreateChannelMessage;

namespace Korvane {

/*!
    \class Korvane::ChannelNode
    \internal
    \brief One channel as the engine keeps it, with the rules both channel services apply: who
    may subscribe, publish and change affiliations, and what a create may ask for.

    Members are application ids of the engine's own account. The channels of the engine
    (ChannelService) and those on an XMPP server (PubSubChannels) share these rules, so that
    their errors are the same.
*/
struct ChannelNode {
    QString path;
    QString title;
    QString description;
    int subscriberAccessModel = 0;
    int publisherAccessModel = 0;
    int nodeType = 0;
    QMap<QString, QString> affiliations;  //!< application id -> affiliation text
    QMap<QString, QString> subscriptions; //!< application id -> subscription id

    /*! Returns the affiliation text of \a applicationId ("none" without one). */
    QString affiliation(const QString &applicationId) const;
    /*! Returns whether \a applicationId owns the channel. */
    bool isOwner(const QString &applicationId) const;
    /*! Checks that \a applicationId may subscribe. */
    EngineError checkSubscribe(const QString &applicationId) const;
    /*! Checks that \a applicationId may publish. */
    EngineError checkPublish(const QString &applicationId) const;
    /*!
        Applies \a changes (application id -> affiliation text, "none" removes) all or nothing:
        refused when the channel would be left without owner. Applications made outcast lose
        their subscription; their ids go to \a dropped.
    */
    EngineError changeAffiliations(const QMap<QString, QString> &changes, QStringList *dropped);
    /*!
        Sets the configuration and the affiliations a create \a request asks for, with \a owner
        as the owner. \a member maps an entry of the request's lists to an application id of
        this account (empty: the entry is not one, and is left out).
    */
    void configure(const XmppCreateChannelMessage &request, const QString &owner,
                   const std::function<QString(const QString &)> &member);

    /*! Returns the channel as a CBOR map, its subscriptions included. */
    QByteArray encode() const;
    /*!
        Returns the channel as encode() does but without its subscriptions, for a store that
        keeps each subscription as a record of its own.
    */
    QByteArray encodeConfiguration() const;
    /*!
        Reads \a data, made by encode() or encodeConfiguration(), into \a node; returns false
        when it is no such map.
    */
    static bool decode(const QByteArray &data, ChannelNode *node);
    /*! Returns the channel \a data holds; an empty one when it does not read. */
    static ChannelNode decode(const QByteArray &data);

    /*!
        Checks the options of a create \a request: access models, node type, text lengths, and
        each entry of its lists with \a validEntry.
    */
    static EngineError checkCreate(const XmppCreateChannelMessage &request,
                                   const std::function<bool(const QString &)> &validEntry);
    /*! Returns whether \a text is one of the affiliation texts. */
    static bool isAffiliationText(const QString &text);
    /*! The canonical form of \a path, or an empty string when it cannot be a channel's. */
    static QString normalisedPath(const QString &path);
    /*! Returns the path above \a path, empty for a top-level one. */
    static QString parentOf(const QString &path);

    static EngineError badPath();
    static EngineError notFound();
    static EngineError forbidden();
    static EngineError invalidOptions();
    static EngineError conflict();
    static EngineError belowLeaf();
    static EngineError notSubscribed();
    static EngineError malformedJid();
    static EngineError badAffiliation();
    /*! Longest list of a create request or of an affiliation change. */
    static constexpr int MaximumListLength = 1024;
};

} // namespace Korvane

#endif // KORVANE_CHANNELNODE_H
