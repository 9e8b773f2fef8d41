#ifndef KORVANE_PUBSUBNODES_H
#define KORVANE_PUBSUBNODES_H

#include "channelnode.h"
#include "engineerror.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace Korvane {

class EngineStore;
class PubSubService;

/*!
    \class Korvane::PubSubNodes
    \internal
    \brief What the engine knows of the nodes of its publish-subscribe service: which of its
    applications subscribed to which node, the rights of its applications on the nodes they
    created, and the types of other accounts' nodes.

    The first two are kept in the store, keyed by service and path, so that what the engine
    knew of another service stays apart. A node type that is not known is asked from the
    service's meta-data and remembered until the node is forgotten.
*/
class PubSubNodes
{
public:
    //! The node type of a node the service does not have.
    static constexpr int Missing = -1;
    //! The node types of some paths (Missing for a node the service does not have).
    using Types = std::function<void(const EngineError &error, const QHash<QString, int> &types)>;

    /*! Asks \a service, and loads and keeps the records in \a store (may be null). */
    PubSubNodes(PubSubService *service, EngineStore *store);

    /*! Returns every node with a record: subscriptions of this engine's applications or an owner. */
    const QMap<QString, ChannelNode> &all() const { return m_nodes; }
    /*! Returns the record of \a path, empty when there is none. */
    ChannelNode value(const QString &path) const { return m_nodes.value(path); }
    /*! Returns the record of \a path, or null; save() it after a change. */
    ChannelNode *find(const QString &path);
    /*! Returns the record of \a path, made when there is none; save() it after a change. */
    ChannelNode &record(const QString &path);
    /*! Returns the node this account's applications created at \a path, or null. */
    ChannelNode *owned(const QString &path);
    /*! Keeps \a node, one this account's applications just created. */
    void add(const ChannelNode &node);
    /*! Writes the record of \a path to the store (removes it when nothing is left in it). */
    void save(const QString &path);
    /*! Forgets \a path, which was deleted; returns what its record held. */
    ChannelNode take(const QString &path);

    /*! Calls \a done with the node types of \a paths, asking the service where unknown. */
    void nodeTypes(const QStringList &paths, const Types &done);
    /*!
        Calls \a done with whether \a applicationId may subscribe to (\a publishing: publish on)
        \a path.
    */
    void checkAccess(const QString &applicationId, const QString &path, bool publishing,
                     const std::function<void(const EngineError &error)> &done);

private:
    PubSubService *m_service;
    EngineStore *m_store;
    //! node -> what the engine keeps of it: its applications' subscriptions, and for a node its
    //! applications created (one with an owner) their affiliations and the node's models
    QMap<QString, ChannelNode> m_nodes;
    //! node types learnt from the service for nodes of other accounts
    QHash<QString, int> m_types;
};

} // namespace Korvane

#endif // KORVANE_PUBSUBNODES_H
