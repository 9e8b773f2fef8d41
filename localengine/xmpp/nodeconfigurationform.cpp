/*
 * Translates a channel's settings to and from the data form the publish-subscribe service keeps
 * for a node. Creation nests the form in a pubsub request that PubSubChannels sends; reading
 * flattens an answer's form into a name-to-value hash and picks the settings from it. The payload
 * type written at creation is what later tells a collection from a leaf, so both directions must
 * use the same value. Nothing is kept between calls.
 */
#include "nodeconfigurationform.h"

#include "protocol.h"
#include "pubsubpayloads.h"
#include "xmppvocabulary.h"

#include "xmppcreatechannelmessage.h"

#include <QDomElement>
#include <QHash>

namespace Korvane {

namespace {

namespace DataForm = XmppVocabulary::DataForm;
namespace NodeConfig = XmppVocabulary::NodeConfig;
namespace PubSub = XmppVocabulary::PubSub;

// Who a reply to an item goes to: the publisher, so that the service stamps each item with it
// (the stamp the engine trusts). A server without the field ignores it.
const QString ItemReply = QStringLiteral("pubsub#itemreply");

QXmppElement field(const QString &name, const QString &value)
{
    QXmppElement f = PubSubPayloads::element(DataForm::Field, {{DataForm::Var, name}});
    QXmppElement v = PubSubPayloads::element(DataForm::Value);
    v.setValue(value);
    f.appendChild(v);
    return f;
}

// The values of the fields of the data form in \a parent, by name.
QHash<QString, QString> formValues(const QDomElement &parent)
{
    // A missing element gives a null QDomElement, whose children are null too, so an answer
    // without a form ends as an empty hash. Only the first value of a field is kept, and a later
    // field of the same name replaces an earlier one.
    QHash<QString, QString> values;
    const QDomElement form = parent.firstChildElement(DataForm::Form);
    for (QDomElement f = form.firstChildElement(DataForm::Field); !f.isNull(); f = f.nextSiblingElement(DataForm::Field))
        values.insert(f.attribute(DataForm::Var), f.firstChildElement(DataForm::Value).text());
    return values;
}

// Any payload type but the collection one, a missing one included, reads as a leaf.
int nodeTypeOf(const QHash<QString, QString> &form)
{
    return form.value(NodeConfig::PayloadType) == NodeConfig::CollectionType ? EngineProtocol::NodeCollection
                                                                            : EngineProtocol::NodeLeaf;
}

} // namespace

// The access model is passed apart from the message because PubSubChannels::create() may build the
// request twice for one closed channel: with the closed model, then with the whitelist for a
// server that answers not-acceptable. Both models index their tables unchecked, so the caller must
// have validated them.
QXmppElement NodeConfigurationForm::createRequest(const QString &path, const XmppCreateChannelMessage &message,
                                                  int accessModel)
{
    QXmppElement form = PubSubPayloads::element(DataForm::Form, {{XmppVocabulary::Xmlns, DataForm::Namespace},
                                                                 {DataForm::Type, DataForm::Submit}});
    // Data forms name their purpose in a hidden field of this name.
    QXmppElement formType = field(DataForm::FormTypeField, NodeConfig::FormType);
    formType.setAttribute(DataForm::Type, DataForm::Hidden);
    form.appendChild(formType);
    form.appendChild(field(NodeConfig::AccessModel, QLatin1String(NodeConfig::AccessModels[accessModel])));
    form.appendChild(field(NodeConfig::PublishModel,
                           QLatin1String(NodeConfig::PublishModels[message.publisherAccessModel()])));
    form.appendChild(field(NodeConfig::PersistItems, QStringLiteral("0")));
    form.appendChild(field(NodeConfig::NotificationType, XmppVocabulary::Stanza::Normal));
    form.appendChild(field(NodeConfig::NotifyDelete, QStringLiteral("1")));
    form.appendChild(field(NodeConfig::SendLastPublishedItem, QStringLiteral("never")));
    form.appendChild(field(ItemReply, XmppVocabulary::PubSub::Publisher));
    form.appendChild(field(NodeConfig::PayloadType, message.nodeType() == EngineProtocol::NodeCollection
                                                        ? NodeConfig::CollectionType
                                                        : XmppVocabulary::Notification::Namespace));
    // An empty title or description is left out; read() then finds no such field and sets an empty
    // string again.
    if (!message.title().isEmpty())
        form.appendChild(field(NodeConfig::Title, message.title()));
    if (!message.description().isEmpty())
        form.appendChild(field(NodeConfig::Description, message.description()));
    QXmppElement configure = PubSubPayloads::element(PubSub::Configure);
    configure.appendChild(form);
    QXmppElement request = PubSubPayloads::pubsub(PubSub::Namespace);
    // The configure element goes beside the create element, after it, not inside it.
    request.appendChild(PubSubPayloads::element(PubSub::Create, {{PubSub::Node, path}}));
    request.appendChild(configure);
    return request;
}

// Sets only what the form holds; the caller adds the channel path and the application lists.
void NodeConfigurationForm::read(const QDomElement &answer, int ownAccessModel,
                                 XmppChannelConfigurationResponseMessage *configuration)
{
    const QHash<QString, QString> values =
        formValues(answer.firstChildElement(PubSub::PubSub).firstChildElement(PubSub::Configure));
    const QString access = values.value(NodeConfig::AccessModel);
    const QString publish = values.value(NodeConfig::PublishModel);
    // The lists are in the order of the Access codes. A server without the authorize model has a
    // whitelist for the closed one; a model the engine does not know is read as closed access and
    // open publishing.
    const int accessIndex = XmppVocabulary::indexIn(NodeConfig::AccessModels, access);
    const int publishIndex = XmppVocabulary::indexIn(NodeConfig::PublishModels, publish);
    // For example, a closed channel created through the whitelist fallback comes back as
    // whitelist, but an own model of AccessClosed wins and the reply says closed. With -1 the
    // service's model counts.
    const int accessModel = ownAccessModel >= 0 ? ownAccessModel
        : accessIndex >= 0                      ? accessIndex
                                                : int(EngineProtocol::AccessClosed);
    // No own model is passed for publishing, so the service's value decides here even for the
    // engine's own nodes.
    const int publishModel = publishIndex >= 0 ? publishIndex : int(EngineProtocol::AccessOpen);
    configuration->setTitle(values.value(NodeConfig::Title));
    configuration->setDescription(values.value(NodeConfig::Description));
    configuration->setSubscriberAccessModel(EngineProtocol::accessModelReplyCode(accessModel));
    configuration->setPublisherAccessModel(EngineProtocol::accessModelReplyCode(publishModel));
    configuration->setNodeType(nodeTypeOf(values));
}

int NodeConfigurationForm::nodeType(const QDomElement &answer)
{
    // In meta-data the form sits directly under the query element, not under pubsub and configure
    // as in the owner's answer.
    return nodeTypeOf(formValues(answer.firstChildElement(XmppVocabulary::Disco::Query)));
}

} // namespace Korvane
