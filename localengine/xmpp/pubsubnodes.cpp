/*
 * Keeps a record per node path in memory and mirrors it to the store, so that rights and
 * subscriptions outlive a restart. Changes made through a returned pointer or reference reach the
 * store when save() is called, which also drops a record that has become empty. Types learnt from
 * the service are cached apart from the records, in memory only. checkAccess() decides from the
 * record when the node has affiliations, and otherwise from the type nodeTypes() finds.
 */
#include "pubsubnodes.h"

#include "enginestore.h"
#include "nodeconfigurationform.h"
#include "pubsubpayloads.h"
#include "pubsubservice.h"
#include "xmppvocabulary.h"

#include <QDomElement>

#include <memory>

namespace Korvane {

PubSubNodes::PubSubNodes(PubSubService *service, EngineStore *store)
    : m_service(service)
    , m_store(store)
{
    if (!m_store)
        return;
    const auto records = m_store->load(EngineStore::ServerChannels);
    for (const auto &record : records) {
        ChannelNode node = ChannelNode::decode(record.second);
        // The key is service address plus path, so records kept for another service fail this
        // comparison and stay out of memory.
        if (record.first == m_service->address() + node.path && !node.path.isEmpty())
            m_nodes.insert(node.path, node);
    }
}

// The pointer leads into the hash: a save() or take() that drops the record leaves it dangling.
ChannelNode *PubSubNodes::find(const QString &path)
{
    const auto it = m_nodes.find(path);
    return it != m_nodes.end() ? &it.value() : nullptr;
}

ChannelNode &PubSubNodes::record(const QString &path)
{
    // Creates an empty record when there is none; it reaches the store through a later save(), if
    // it has gained an affiliation or subscription by then.
    ChannelNode &node = m_nodes[path];
    node.path = path;
    return node;
}

ChannelNode *PubSubNodes::owned(const QString &path)
{
    ChannelNode *node = find(path);
    // Affiliations mark a node created here; a record with subscriptions alone gives null.
    return node && !node->affiliations.isEmpty() ? node : nullptr;
}

void PubSubNodes::add(const ChannelNode &node)
{
    m_types.remove(node.path);
    m_nodes.insert(node.path, node);
    save(node.path);
}

void PubSubNodes::save(const QString &path)
{
    const auto it = m_nodes.find(path);
    // One subscription without affiliations keeps the record; once that goes too, it leaves both
    // memory and store.
    const bool kept = it != m_nodes.end() && !(it->affiliations.isEmpty() && it->subscriptions.isEmpty());
    if (it != m_nodes.end() && !kept)
        m_nodes.erase(it);
    if (!m_store)
        return;
    if (kept)
        m_store->put(EngineStore::ServerChannels, m_service->address() + path, it->encode());
    else
        m_store->remove(EngineStore::ServerChannels, m_service->address() + path);
}

ChannelNode PubSubNodes::take(const QString &path)
{
    m_types.remove(path);
    const ChannelNode gone = m_nodes.take(path);
    // With the record already out of the hash, save() takes its removal branch and deletes the
    // stored copy.
    save(path);
    return gone;
}

void PubSubNodes::nodeTypes(const QStringList &paths, const Types &done)
{
    auto types = std::make_shared<QHash<QString, int>>();
    QStringList unknown;
    for (const QString &path : paths) {
        if (const ChannelNode *node = owned(path))
            types->insert(path, node->nodeType);
        else if (m_types.contains(path))
            types->insert(path, m_types.value(path));
        else
            unknown.append(path);
    }
    // Here done runs before nodeTypes() returns; otherwise it runs from the last reply.
    if (unknown.isEmpty())
        return done(EngineError(), *types);
    // Asked all at once; the node's meta-data names its payload type, which marks collections.
    auto left = std::make_shared<int>(unknown.size());
    // Shared by all replies: with two unknown paths left goes 2, 1, 0, and the second reply calls
    // done with the first error kept.
    auto failure = std::make_shared<EngineError>();
    for (const QString &path : qAsConst(unknown)) {
        m_service->request(false, PubSubPayloads::discoQuery(XmppVocabulary::Disco::InfoNamespace, path),
                           [this, path, types, left, failure, done](const EngineError &error, const QDomElement &reply) {
            if (!error.isError()) {
                const int type = NodeConfigurationForm::nodeType(reply);
                m_types.insert(path, type);
                types->insert(path, type);
            } else if (PubSubPayloads::hasCondition(reply, XmppVocabulary::Stanza::ItemNotFound)) {
                // An answer, not a failure, and left out of m_types, so a node created later is
                // found.
                types->insert(path, Missing);
            } else if (!failure->isError()) {
                *failure = error;
            }
            if (--*left == 0)
                done(*failure, *types);
        });
    }
}

void PubSubNodes::checkAccess(const QString &applicationId, const QString &path, bool publishing,
                              const std::function<void(const EngineError &)> &done)
{
    // The engine's rights for its own applications on the nodes they created; on other
    // accounts' nodes the service decides, after the engine has refused collections.
    if (const ChannelNode *node = owned(path))
        return done(publishing ? node->checkPublish(applicationId) : node->checkSubscribe(applicationId));
    nodeTypes({path}, [applicationId, path, publishing, done](const EngineError &error, const QHash<QString, int> &types) {
        // Must come first: a failed path is absent from types, and value() would return 0 as if it
        // were a type.
        if (error.isError())
            return done(error);
        if (types.value(path) == Missing)
            return done(ChannelNode::notFound());
        ChannelNode probe;
        probe.nodeType = types.value(path);
        done(publishing ? probe.checkPublish(applicationId) : probe.checkSubscribe(applicationId));
    });
}

} // namespace Korvane
