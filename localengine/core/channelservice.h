#ifndef KORVANE_CHANNELSERVICE_H
#define KORVANE_CHANNELSERVICE_H

#include "channelnode.h"
#include "engineerror.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class XmppBaseMessage;

namespace Korvane {

class EngineContext;
class EngineStore;

/*!
    \class Korvane::ChannelService
    \internal
    \brief The engine's publish-subscribe service: a tree of channels with owners,
    affiliations, access models and subscriptions.

    Every request is answered by one reply, built here; the notifications it implies
    (subscription changes, deleted channels) wait until sendNotices(), so that they follow it. Channel
    members are application ids; towards the library an application appears as the JID made of
    the account's bare JID, a slash and its application id. With a store, every channel that a
    request changed is written to it, each subscription as a record of its own (so that a
    subscribe writes one small record whatever the number of subscribers), and they are read
    back when the service is made; a record that does not read refuses the state.
*/
class ChannelService
{
public:
    /*! Constructs the service of \a engine, keeping its channels in \a store (may be null). */
    explicit ChannelService(EngineContext *engine, EngineStore *store = nullptr);
    ~ChannelService();

    /*!
        Answers the channel \a request of \a applicationId (create, delete, subscribe,
        unsubscribe, subscriptions, discover, configuration, affiliations, modify affiliations,
        subscribers); returns the reply, or null when \a request is not a channel request.
    */
    std::unique_ptr<XmppBaseMessage> handle(const QString &applicationId, const XmppBaseMessage &request);
    /*!
        Checks that \a applicationId may publish to \a path; fills \a subscribers with who gets
        the message.
    */
    EngineError checkPublish(const QString &applicationId, const QString &path, QStringList *subscribers) const;
    /*!
        Sends the notifications the last requests implied (subscription changes, deleted
        channels) to the applications concerned; called once their reply is out.
    */
    void sendNotices();

private:
    using Node = ChannelNode;

    std::unique_ptr<XmppBaseMessage> create(const QString &applicationId, const XmppBaseMessage &request);
    std::unique_ptr<XmppBaseMessage> remove(const QString &applicationId, const XmppBaseMessage &request);
    std::unique_ptr<XmppBaseMessage> subscribe(const QString &applicationId, const XmppBaseMessage &request);
    std::unique_ptr<XmppBaseMessage> unsubscribe(const QString &applicationId, const XmppBaseMessage &request);
    std::unique_ptr<XmppBaseMessage> subscriptions(const QString &applicationId, const XmppBaseMessage &request);
    std::unique_ptr<XmppBaseMessage> discover(const QString &applicationId, const XmppBaseMessage &request);
    std::unique_ptr<XmppBaseMessage> configuration(const QString &applicationId, const XmppBaseMessage &request);
    std::unique_ptr<XmppBaseMessage> affiliations(const QString &applicationId, const XmppBaseMessage &request);
    std::unique_ptr<XmppBaseMessage> modifyAffiliations(const QString &applicationId, const XmppBaseMessage &request);
    std::unique_ptr<XmppBaseMessage> subscribers(const QString &applicationId, const XmppBaseMessage &request);

    std::unique_ptr<XmppBaseMessage> dispatch(const QString &applicationId, const XmppBaseMessage &request);
    //! Reads the channels and their subscriptions from the store; false when it refused a record.
    bool load();
    //! Writes the channels at the paths the last request changed, and forgets the paths.
    void save();
    //! Subscribes \a applicationId to \a node as \a subscription, in memory only.
    void attach(Node *node, const QString &applicationId, const QString &subscription);
    //! As attach(), and in the store too.
    void storeSubscription(Node *node, const QString &applicationId, const QString &subscription);
    //! Forgets the subscription of \a applicationId to \a path, in the store too; the caller
    //! takes it out of the channel.
    void dropSubscription(const QString &path, const QString &applicationId);
    //! Counts \a path (\a delta 1) or stops counting it (-1) among the children of each path above it.
    void index(const QString &path, int delta);
    //! The key of a subscription's record: the channel's path, a line feed (which no path holds), the application id.
    static QString subscriptionKey(const QString &path, const QString &applicationId);
    static QByteArray encodeSubscription(const QString &subscription);
    static bool decodeSubscription(const QByteArray &data, QString *subscription);
    static constexpr QChar SubscriptionSeparator = QLatin1Char('\n');

    EngineError find(const QString &path, Node **node);
    //! As find(), and refuses unless \a applicationId owns the channel.
    EngineError findOwned(const QString &path, const QString &applicationId, Node **node);
    void notifySubscription(const QString &applicationId, const QString &path, const QString &subscription);
    QString memberJid(const QString &applicationId) const;
    QString applicationOfJid(const QString &jid) const;

    EngineContext *m_engine;
    EngineStore *m_store;
    QSet<QString> m_changed; // paths the last request created, changed or removed
    QMap<QString, Node> m_nodes;
    // parent path ("" for the top) -> child path -> channels at or below the child
    QHash<QString, QMap<QString, int>> m_children;
    QHash<QString, QSet<QString>> m_subscribed; // application id -> paths of its subscriptions
    std::vector<std::pair<QString, std::unique_ptr<XmppBaseMessage>>> m_notices;
    quint64 m_nextSubscriptionId = 1;
};

} // namespace Korvane

#endif // KORVANE_CHANNELSERVICE_H
