#include "xmppstanzas.h"

#include "messagelimits.h"
#include "protocol.h"
#include "xmpplogging.h"
#include "xmppvocabulary.h"

#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppUtils.h>

#include <QDomElement>
#include <QElapsedTimer>

#include <algorithm>

namespace Korvane::XmppStanzas {

namespace {

namespace Envelope = XmppVocabulary::Notification;

// Whether XML 1.0 cannot carry the UTF-16 unit \a u (surrogates aside): a control character
// other than tab, line feed and carriage return, U+FFFE or U+FFFF.
bool xmlCannotCarry(char16_t u)
{
    return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u >= 0xfffe;
}

// Whether \a text holds a character that XML cannot carry. Lone surrogates never reach the
// engine: the engine link carries UTF-8.
bool needsBase64(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return xmlCannotCarry(c.unicode()); });
}

// The base64 of \a text's UTF-8, as the engine's element carries what XML cannot.
QString toBase64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// The UTF-8 text whose base64 is \a text into \a out; false when \a text is not that.
bool fromBase64(const QString &text, QString *out)
{
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    *out = QString::fromUtf8(decoded.decoded.constData(), decoded.decoded.size());
    return out->toUtf8() == decoded.decoded; // UTF-8, as the engine link carries it
}

// Whether \a body travels in base64 in a stanza that \a writer writes. QXmpp's writer leaves
// carriage returns raw in text, and a reader takes them for line feeds; the engine's escapes them.
bool bodyNeedsBase64(const QString &body, Writer writer)
{
    return needsBase64(body) || (writer == Writer::QXmpp && body.contains(QLatin1Char('\r')));
}

// Calls \a f(name, value) for each attribute of the engine's element for \a message, written by
// \a writer, in order. (Both writers escape carriage returns in attribute values.)
template<typename F>
void forEachEnvelopeAttribute(const RemoteMessage &message, Writer writer, F f)
{
    QString inBase64;
    const auto text = [&f, &inBase64](const QString &name, const QString &value) {
        if (value.isEmpty())
            return;
        if (!needsBase64(value)) {
            f(name, value);
            return;
        }
        f(name, toBase64(value));
        inBase64 += inBase64.isEmpty() ? name : QLatin1Char(' ') + name;
    };
    text(Envelope::SenderApplication, message.senderApplication);
    text(Envelope::ReceiverApplication, message.receiverApplication);
    text(Envelope::ContentType, message.contentType);
    text(Envelope::Encoding, message.encodingType);
    text(Envelope::Title, message.title);
    text(Envelope::Subtitle, message.subTitle);
    text(Envelope::Category, message.categoryType);
    text(Envelope::Icon, message.url);
    if (message.alert)
        f(Envelope::Audio, Envelope::True);
    if (message.wakeUp)
        f(Envelope::WakeUp, Envelope::True);
    if (message.sequence != 0)
        f(Envelope::Sequence, QString::number(message.sequence));
    if (bodyNeedsBase64(message.body, writer))
        f(Envelope::BodyEncoding, Envelope::Base64);
    if (!inBase64.isEmpty())
        f(Envelope::Base64Attributes, inBase64);
}

// The element's attributes into \a message; QXmppElement and QDomElement read alike.
template<typename Element>
void readAttributes(const Element &element, RemoteMessage *message)
{
    message->hasEnvelope = true;
    const std::pair<const QString &, QString *> texts[] = {
        {Envelope::SenderApplication, &message->senderApplication},
        {Envelope::ReceiverApplication, &message->receiverApplication},
        {Envelope::ContentType, &message->contentType},
        {Envelope::Encoding, &message->encodingType},
        {Envelope::Title, &message->title},
        {Envelope::Subtitle, &message->subTitle},
        {Envelope::Category, &message->categoryType},
        {Envelope::Icon, &message->url}};
    for (const auto &[name, field] : texts)
        *field = element.attribute(name);
    message->alert = element.attribute(Envelope::Audio) == Envelope::True;
    message->wakeUp = element.attribute(Envelope::WakeUp) == Envelope::True;
    message->bodyEncoding = element.attribute(Envelope::BodyEncoding);
    // Not a number, or none: delivered as it comes, as from an engine that does not number.
    bool numbered = false;
    const quint64 sequence = element.attribute(Envelope::Sequence).toULongLong(&numbered);
    message->sequence = numbered ? sequence : 0;
    // Names the engine does not know are left alone: a newer engine may send more attributes.
    const QStringList inBase64 =
        element.attribute(Envelope::Base64Attributes).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const auto &[name, field] : texts) {
        const QString value = *field;
        if (inBase64.contains(name) && !fromBase64(value, field)) {
            message->attributesIntact = false;
            field->clear();
        }
    }
}

// The engine writes its own stanzas, the ones of every message and receipt, straight into bytes:
// QXmlStreamWriter allocates at nearly every write, some fifty times for a message stanza, and a
// QXmppMessage with its tree of elements costs more again. QXmpp writes everything else.

// Appends \a text to \a out in UTF-8 as XML character data, or as an attribute value between
// double quotes when \a attribute. Characters that XML cannot carry are left out, as
// QXmlStreamWriter does; a lone surrogate becomes U+FFFD.
void appendXml(QByteArray &out, const QString &text, bool attribute)
{
    const QChar *const end = text.constData() + text.size();
    for (const QChar *p = text.constData(); p != end; ++p) {
        const char16_t c = p->unicode();
        if (c < 0x80) {
            switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\r': out += "&#13;"; break; // a raw one would be read as a line feed
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            default:
                if (!xmlCannotCarry(c))
                    out += char(c);
            }
            continue;
        }
        char32_t code = c;
        if (QChar::isHighSurrogate(c) && p + 1 != end && QChar::isLowSurrogate(p[1].unicode()))
            code = QChar::surrogateToUcs4(c, (++p)->unicode());
        else if (QChar::isSurrogate(c))
            code = 0xfffd;
        else if (xmlCannotCarry(c))
            continue;
        if (code < 0x800) {
            out += char(0xc0 | (code >> 6));
        } else if (code < 0x10000) {
            out += char(0xe0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3f));
        } else {
            out += char(0xf0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3f));
            out += char(0x80 | ((code >> 6) & 0x3f));
        }
        out += char(0x80 | (code & 0x3f));
    }
}

// Appends the start of the element \a name to \a out: its attributes follow, then '>' or "/>".
void openTag(QByteArray &out, const QString &name)
{
    out += '<';
    appendXml(out, name, false);
}

// Appends the end tag of the element \a name to \a out.
void closeTag(QByteArray &out, const QString &name)
{
    out += "</";
    appendXml(out, name, false);
    out += '>';
}

// Appends the attribute \a name="\a value" (with a space before it) to \a out.
void appendAttribute(QByteArray &out, const QString &name, const QString &value)
{
    out += ' ';
    appendXml(out, name, true);
    out += "=\"";
    appendXml(out, value, true);
    out += '"';
}

// The warnings about what the readers drop come per stanza, from whoever sends: a flood of
// broken stanzas writes the first so many lines of each minute, and the next line after it says
// how many went unsaid. (The engine reads on one thread.)
class DropLog
{
public:
    QDebug line()
    {
        if (!m_window.isValid() || m_window.elapsed() >= Interval) {
            if (m_unsaid > 0)
                qCWarning(lcXmpp).noquote() << "XMPP:" << m_unsaid << "more such warnings were left out in the last"
                                            << Interval / 1000 << "s";
            m_window.start();
            m_written = 0;
            m_unsaid = 0;
        }
        if (m_written < Lines) {
            ++m_written;
            return QMessageLogger(nullptr, 0, nullptr).warning(lcXmpp()).noquote();
        }
        ++m_unsaid;
        m_discarded.clear();
        return QDebug(&m_discarded);
    }

private:
    static constexpr qint64 Interval = 60 * 1000;
    static constexpr int Lines = 20;
    QElapsedTimer m_window;
    int m_written = 0;
    int m_unsaid = 0;
    QString m_discarded; // what a left-out line writes into, emptied at each one
};

QDebug dropWarning()
{
    static DropLog log;
    return log.line();
}

// What a stanza holds besides the texts of its message: tags, attribute names, ids, an IQ's
// wrapping (generous).
constexpr qint64 StanzaMarkupBytes = 2048;

} // namespace

QXmppElement envelope(const RemoteMessage &message)
{
    QXmppElement element;
    element.setTagName(Envelope::Element);
    element.setAttribute(XmppVocabulary::Xmlns, Envelope::Namespace);
    forEachEnvelopeAttribute(message, Writer::QXmpp, [&element](const QString &name, const QString &value) {
        element.setAttribute(name, value);
    });
    return element;
}

bool readEnvelope(const QXmppElement &element, RemoteMessage *message)
{
    if (element.tagName() != Envelope::Element || element.attribute(XmppVocabulary::Xmlns) != Envelope::Namespace)
        return false;
    readAttributes(element, message);
    return true;
}

bool readEnvelope(const QDomElement &element, RemoteMessage *message)
{
    if (element.tagName() != Envelope::Element || element.namespaceURI() != Envelope::Namespace)
        return false;
    readAttributes(element, message);
    return true;
}

QString bodyText(const QString &body, Writer writer)
{
    return bodyNeedsBase64(body, writer) ? toBase64(body) : body;
}

bool readBody(const QString &text, RemoteMessage *message)
{
    if (!message->attributesIntact) {
        dropWarning() << "XMPP: dropped message" << message->id << "from" << message->peerJid
                                    << "whose attributes named in" << Envelope::Base64Attributes
                                    << "are not base64";
        return false;
    }
    if (message->bodyEncoding.isEmpty()) {
        message->body = text;
        return true;
    }
    const bool read = message->bodyEncoding == Envelope::Base64 && fromBase64(text, &message->body);
    if (!read)
        dropWarning() << "XMPP: dropped message" << message->id << "from" << message->peerJid
                                    << "whose body does not follow its encoding" << message->bodyEncoding;
    return read;
}

QByteArray chatMessage(const RemoteMessage &message)
{
    namespace Stanza = XmppVocabulary::Stanza;
    namespace Receipts = XmppVocabulary::Receipts;
    QByteArray data;
    data.reserve(320 + 3 * message.body.size());
    openTag(data, Stanza::Message);
    appendAttribute(data, Stanza::Id, message.id);
    appendAttribute(data, Stanza::To, message.peerJid);
    appendAttribute(data, Stanza::Type, Stanza::Chat);
    data += '>';
    openTag(data, Stanza::Body);
    data += '>';
    appendXml(data, bodyText(message.body), false);
    closeTag(data, Stanza::Body);
    if (message.receiptRequested) {
        openTag(data, Receipts::Request);
        appendAttribute(data, XmppVocabulary::Xmlns, Receipts::Namespace);
        data += "/>";
    }
    openTag(data, Envelope::Element);
    appendAttribute(data, XmppVocabulary::Xmlns, Envelope::Namespace);
    forEachEnvelopeAttribute(message, Writer::Engine, [&data](const QString &name, const QString &value) {
        appendAttribute(data, name, value);
    });
    data += "/>";
    closeTag(data, Stanza::Message);
    return data;
}

QByteArray receipt(const QString &id, const QString &peerJid, const QString &messageId, const QString &type)
{
    namespace Stanza = XmppVocabulary::Stanza;
    namespace Receipts = XmppVocabulary::Receipts;
    QByteArray data;
    openTag(data, Stanza::Message);
    appendAttribute(data, Stanza::Id, id);
    appendAttribute(data, Stanza::To, peerJid);
    appendAttribute(data, Stanza::Type, type);
    data += '>';
    openTag(data, Receipts::Received);
    appendAttribute(data, XmppVocabulary::Xmlns, Receipts::Namespace);
    appendAttribute(data, Receipts::Id, messageId);
    data += "/>";
    closeTag(data, Stanza::Message);
    return data;
}

bool fitsStanza(const RemoteMessage &message, const QString &extra, Writer writer)
{
    qint64 units = message.body.size() + message.peerJid.size() + extra.size();
    forEachEnvelopeAttribute(message, writer, [&units](const QString &name, const QString &value) {
        units += name.size() + value.size();
    });
    // A UTF-16 unit takes six bytes at most ("&quot;"), four in base64 (of three bytes of UTF-8
    // at most): most messages fit without being written.
    if (StanzaMarkupBytes + 6 * units <= MaximumStanzaBytes)
        return true;
    QByteArray written;
    appendXml(written, bodyText(message.body, writer), false);
    appendXml(written, message.peerJid, true);
    appendXml(written, extra, true);
    forEachEnvelopeAttribute(message, writer, [&written](const QString &name, const QString &value) {
        appendAttribute(written, name, value);
    });
    return StanzaMarkupBytes + written.size() <= MaximumStanzaBytes;
}

QString unacceptable(const RemoteMessage &message)
{
    // The id and the sender's address go back raw in a receipt or a refusal, where a character
    // XML cannot carry would be left out (a lenient parser lets one through): the answer would
    // name another message.
    if (needsBase64(message.id) || needsBase64(message.peerJid))
        return QStringLiteral("an id or a sender address holding a character XML cannot carry");
    // The id itself stays out of the log: it may be of any length and hold anything.
    if (!message.senderApplication.isEmpty() && !MessageLimits::isValidApplicationId(message.senderApplication))
        return QStringLiteral("a sender application id of %1 characters that is not valid")
            .arg(message.senderApplication.size());
    return MessageLimits::unrepresentable(notificationOf(message), message.senderApplication);
}

bool readMessage(const QXmppMessage &stanza, RemoteMessage *message)
{
    message->id = stanza.id();
    message->peerJid = stanza.from();
    message->receiptRequested = stanza.isReceiptRequested();
    message->hasEnvelope = false;
    const QXmppElementList extensions = stanza.extensions();
    for (const QXmppElement &element : extensions) {
        if (readEnvelope(element, message))
            break;
    }
    if (!readBody(stanza.body(), message))
        return false;
    // Chat states and other body-less messages of ordinary clients carry nothing to deliver.
    return message->hasEnvelope || !message->body.isEmpty();
}

ItemRead readChannelItem(const QString &service, const QString &node, const QXmppElement &item,
                         RemoteMessage *message)
{
    namespace PubSub = XmppVocabulary::PubSub;
    const QXmppElement element = item.firstChildElement(Envelope::Element);
    message->id = item.attribute(PubSub::ItemId);
    if (!readEnvelope(element, message))
        return ItemRead::NotOurs;
    // Any account allowed to publish writes what it likes into the payload: only the service's
    // stamp on the item names the sender. A claim that differs loses its application id;
    // without a stamp the sender is unverified.
    const QString claimedJid = element.attribute(Envelope::Publisher);
    const QString claimed = QXmppUtils::jidToBareJid(claimedJid);
    const QString stamped = QXmppUtils::jidToBareJid(item.attribute(PubSub::Publisher));
    if (stamped.isEmpty()) {
        dropWarning() << "XMPP: channel item" << message->id << "on" << node
                                    << "carries no publisher stamp; its sender is unverified";
        message->senderApplication.clear();
    } else if (claimed != stamped) {
        dropWarning() << "XMPP: channel item" << message->id << "on" << node << "claims" << claimed
                                    << "but was published by" << stamped;
        message->senderApplication.clear();
    }
    // The engine's resource is only known from the claim: kept when the account matches.
    // Unstamped, the service that sent the event stands as sender (an empty JID would read as
    // the receiving engine's own account).
    if (stamped.isEmpty())
        message->peerJid = QXmppUtils::jidToBareJid(service);
    else
        message->peerJid = claimed == stamped ? claimedJid : stamped;
    if (!readBody(element.value(), message))
        return ItemRead::Dropped;
    // A channel has nobody to refuse to: the item is left out, and said so.
    const QString problem = unacceptable(*message);
    if (!problem.isEmpty()) {
        dropWarning() << "XMPP: dropped channel item" << message->id << "on" << node << "with"
                                    << problem;
        return ItemRead::Dropped;
    }
    return ItemRead::Read;
}

int failureCode(const QString &condition)
{
    // A server answers service-unavailable for an account it does not have (both servers the
    // engine is tested with); the other engine answers item-not-found for an application it
    // does not have, resource-constraint when that one is full and not-acceptable for a field
    // over the library's limits (see XmppBackend::refuse()).
    struct Mapping {
        const char *condition;
        EngineProtocol::ErrorCode code;
    };
    static constexpr Mapping mappings[] = {
        {"service-unavailable", EngineProtocol::ForeignAccount},
        {"remote-server-not-found", EngineProtocol::ForeignAccount},
        {"jid-malformed", EngineProtocol::ForeignAccount},
        {"item-not-found", EngineProtocol::UnknownApplication},
        {"resource-constraint", EngineProtocol::QueueFull},
        {"not-acceptable", EngineProtocol::BadRequest},
    };
    for (const Mapping &mapping : mappings) {
        if (condition == QLatin1String(mapping.condition))
            return mapping.code;
    }
    return EngineProtocol::TimedOut;
}

XmppNotificationMessage::Notification notificationOf(const RemoteMessage &message)
{
    XmppNotificationMessage::Notification notification;
    notification.body = message.body;
    notification.contentType = message.contentType;
    notification.encodingType = message.encodingType;
    notification.title = message.title;
    notification.subTitle = message.subTitle;
    notification.categoryType = message.categoryType;
    notification.url = message.url;
    notification.isAlert = message.alert;
    notification.isWakeUp = message.wakeUp;
    notification.isReliable = message.receiptRequested;
    return notification;
}

void setNotification(const XmppNotificationMessage::Notification &notification, RemoteMessage *message)
{
    message->body = notification.body;
    message->contentType = notification.contentType;
    message->encodingType = notification.encodingType;
    message->title = notification.title;
    message->subTitle = notification.subTitle;
    message->categoryType = notification.categoryType;
    message->url = notification.url;
    message->alert = notification.isAlert;
    message->wakeUp = notification.isWakeUp;
    message->receiptRequested = notification.isReliable;
}

} // namespace Korvane::XmppStanzas
