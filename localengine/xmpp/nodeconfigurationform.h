#ifndef KORVANE_NODECONFIGURATIONFORM_H
#define KORVANE_NODECONFIGURATIONFORM_H

#include <QString>
#include <QXmppElement.h>

class QDomElement;
class XmppChannelConfigurationResponseMessage;
class XmppCreateChannelMessage;

namespace Korvane {

/*!
    \class Korvane::NodeConfigurationForm
    \internal
    \brief A node's configuration as the publish-subscribe service keeps it, in a data form
    (XEP-0004): written into the create request of a channel, and read back from the owner's
    configure answer and from a node's meta-data.

    The engine asks for nodes that keep no items, notify their deletion and send no last item to
    a new subscriber. A collection is a node whose payload type is the engine's collection type:
    the service's nodes are all leaves.
*/
class NodeConfigurationForm
{
public:
    /*!
        Returns the request that creates \a path with the configuration of \a message, the
        subscribers' access model being \a accessModel (an EngineProtocol::AccessModel).
    */
    static QXmppElement createRequest(const QString &path, const XmppCreateChannelMessage &message, int accessModel);
    /*!
        Fills the title, description, access models and node type of \a configuration from the
        owner's configure \a answer; \a ownAccessModel (-1: none) is the subscribers' model the
        engine applies itself, for a node of its applications.
    */
    static void read(const QDomElement &answer, int ownAccessModel, XmppChannelConfigurationResponseMessage *configuration);
    /*! Returns the node type (an EngineProtocol::NodeType) that the meta-data \a answer gives. */
    static int nodeType(const QDomElement &answer);
};

} // namespace Korvane

#endif // KORVANE_NODECONFIGURATIONFORM_H
