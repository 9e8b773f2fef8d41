/*
 * Sends IQs through the backend's request tracker and turns the ways they can end into one
 * callback with an error and a reply. request() tells a missing answer, an error stanza and a
 * request that could not be sent apart; errorOf() maps an error stanza's names to codes by their
 * place in tables, so the order of those tables matters. requestAll() chains request() calls, each
 * with its own time limit.
 */
#include "pubsubservice.h"

#include "xmppbackend.h"
#include "xmpppayloadiq.h"
#include "xmpprequesttracker.h"
#include "xmppvocabulary.h"

#include <QDomElement>
#include <QPointer>

namespace Korvane {

namespace {

namespace Stanza = XmppVocabulary::Stanza;

constexpr int RequestTimeout = 30 * 1000;

// Position + 1 of \a name among \a names, as the engine's error codes count; 0 when it is not there.
template<std::size_t N>
int codeOf(const char *const (&names)[N], const QString &name)
{
    // An unknown name has index -1 and so becomes 0, while the first name becomes 1.
    return XmppVocabulary::indexIn(names, name) + 1;
}

// The XMPP error of an iq of type error, as the engine messages carry it.
EngineError errorOf(const QDomElement &reply)
{
    const QDomElement error = reply.firstChildElement(Stanza::Error);
    int condition = 0;
    int channel = 0;
    for (QDomElement child = error.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        // The text element shares the conditions' namespace and may follow the condition: looked
        // up as one, it would overwrite the code just found.
        if (child.namespaceURI() == Stanza::ErrorsNamespace && child.tagName() != Stanza::ErrorText)
            condition = codeOf(Stanza::ErrorConditions, child.tagName());
        else if (child.namespaceURI() == XmppVocabulary::PubSub::ErrorsNamespace)
            channel = codeOf(XmppVocabulary::PubSub::Errors, child.tagName());
    }
    // A 0 for the type or the condition is replaced by a general value below; the channel error
    // keeps its 0.
    const int type = codeOf(Stanza::ErrorTypes, error.attribute(Stanza::Type));
    return EngineError::xmpp(BaseMessage::XmppErrorType(type ? type : BaseMessage::ErrorTypeCancel),
                             BaseMessage::XmppGeneralError(condition ? condition : BaseMessage::GeneralUndefinedCondition),
                             BaseMessage::XmppChannelError(channel));
}

} // namespace

PubSubService::PubSubService(XmppBackend *backend, const QString &address)
    : m_backend(backend)
    , m_address(address)
{
}

PubSubService::~PubSubService() = default;

void PubSubService::request(bool set, const QXmppElement &payload, const Done &done)
{
    XmppRequestTracker *requests = m_backend->requests();
    const XmppPayloadIq iq(set ? QXmppIq::Set : QXmppIq::Get, m_address, payload);
    // The request ends with the link too, which may be while the engine stops.
    QPointer<PubSubService> self(this);
    // Tested left to right, so send() runs only with a tracker and an online link. Its callback
    // must not run when it returns false, or done would be called twice.
    const bool sent = requests && m_backend->linkState() == MessageBackend::LinkState::Online
        && requests->send(iq, RequestTimeout, [self, done](const QDomElement &reply) {
               if (!self)
                   return;
               EngineError error;
               if (reply.isNull())
                   error = EngineError::xmpp(BaseMessage::ErrorTypeWait, BaseMessage::GeneralRemoteServerTimeout);
               else if (reply.attribute(Stanza::Type) == Stanza::ErrorType)
                   error = errorOf(reply);
               done(error, reply);
           });
    // Here done runs before request() returns, so the caller must be ready for it by then.
    if (!sent)
        done(EngineError::xmpp(BaseMessage::ErrorTypeWait, BaseMessage::GeneralServiceUnavailable), QDomElement());
}

void PubSubService::requestAll(bool set, const QList<QXmppElement> &payloads, const Done &done)
{
    if (payloads.isEmpty())
        return done(EngineError(), QDomElement());
    // A copy, since the caller's list may be gone when the answer comes.
    const QList<QXmppElement> rest = payloads.mid(1);
    request(set, payloads.first(), [this, set, rest, done](const EngineError &error, const QDomElement &reply) {
        if (error.isError())
            return done(error, reply);
        // With A, B and C, each goes out after the previous success, and the empty rest then
        // reports success with a null answer. If B fails, C is not sent and A is not undone.
        requestAll(set, rest, done);
    });
}

} // namespace Korvane
