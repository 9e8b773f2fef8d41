// libFuzzer target for the readers of what the XMPP server sends. An input is one stanza, parsed
// as QXmpp's stream parses each (a DOM document read with namespaces), and goes through every
// reader that could meet it: the engine's stanza reader, QXmpp's message and the engine's reading
// of it, the items of a channel event, and the readers of the answers to the channels' requests.
// Besides not crashing: a message the stanza reader takes must be one the engine can write again
// and read back to the same fields, so that what one engine sends another reads whole.
#include "nodeconfigurationform.h"
#include "pubsubpayloads.h"
#include "xmppstanzareader.h"
#include "xmppstanzas.h"
#include "xmppvocabulary.h"

#include "xmppchannelconfigurationresponsemessage.h"

#include <QXmppElement.h>
#include <QXmppMessage.h>

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Korvane;

namespace {

void check(bool condition, const char *what, const QByteArray &input)
{
    if (condition)
        return;
    std::fprintf(stderr, "%s: %s\n", what, input.constData());
    std::abort();
}

// Every field that an application gets, for comparison.
QStringList fieldsOf(const RemoteMessage &m)
{
    return {m.id, m.peerJid, m.senderApplication, m.receiverApplication, m.body, m.contentType,
            m.encodingType, m.title, m.subTitle, m.categoryType, m.url,
            QString::number(int(m.alert) | int(m.wakeUp) << 1 | int(m.receiptRequested) << 2)};
}

QDomElement parse(const QByteArray &bytes)
{
    QDomDocument document;
    if (!document.setContent(bytes, true))
        return QDomElement();
    return document.documentElement();
}

// What the stanza reader took, written as the engine writes it and read back.
void checkRoundTrip(const RemoteMessage &read, const QByteArray &input)
{
    // What the backend refuses reaches no application.
    if (!XmppStanzas::unacceptable(read).isEmpty())
        return;
    QDomElement again = parse(XmppStanzas::chatMessage(read));
    check(!again.isNull(), "the engine wrote a stanza it cannot parse", input);
    again.setAttribute(XmppVocabulary::Stanza::From, read.peerJid);
    XmppStanzaReader reader;
    QList<RemoteMessage> reread;
    QObject::connect(&reader, &XmppStanzaReader::messageRead,
                     [&reread](const RemoteMessage &message) { reread.append(message); });
    check(reader.handleStanza(again), "the reader did not take the engine's own stanza", input);
    check(reread.size() == 1, "the engine's own stanza did not read as one message", input);
    check(fieldsOf(reread.first()) == fieldsOf(read), "a message read differs once written and read again",
          input);
}

void readAnswers(const QDomElement &stanza)
{
    (void)PubSubPayloads::discoItems(stanza);
    (void)PubSubPayloads::subscriptionId(stanza);
    (void)PubSubPayloads::affiliationsOf(stanza);
    (void)PubSubPayloads::subscriptionsOf(stanza);
    (void)PubSubPayloads::hasCondition(stanza, XmppVocabulary::Stanza::ItemNotFound);
    XmppChannelConfigurationResponseMessage configuration;
    NodeConfigurationForm::read(stanza, -1, &configuration);
    NodeConfigurationForm::read(stanza, 0, &configuration);
    (void)NodeConfigurationForm::nodeType(stanza);
}

void readMessage(const QDomElement &stanza, const QByteArray &input)
{
    XmppStanzaReader reader;
    QList<RemoteMessage> read;
    QObject::connect(&reader, &XmppStanzaReader::messageRead,
                     [&read](const RemoteMessage &message) { read.append(message); });
    const bool taken = reader.handleStanza(stanza);
    check(read.size() <= 1, "one stanza read as several messages", input);
    if (!read.isEmpty())
        checkRoundTrip(read.first(), input);
    if (taken)
        return;

    // What the reader leaves goes to QXmpp, and from there to the backend's reading.
    QXmppMessage message;
    message.parse(stanza);
    RemoteMessage plain;
    if (XmppStanzas::readMessage(message, &plain))
        (void)XmppStanzas::unacceptable(plain);
    const QXmppElementList extensions = message.extensions();
    for (const QXmppElement &event : extensions) {
        if (event.tagName() != XmppVocabulary::PubSub::Event)
            continue;
        const QXmppElement items = event.firstChildElement(XmppVocabulary::PubSub::Items);
        for (QXmppElement item = items.firstChildElement(XmppVocabulary::PubSub::Item); !item.isNull();
             item = item.nextSiblingElement(XmppVocabulary::PubSub::Item)) {
            RemoteMessage published;
            (void)XmppStanzas::readChannelItem(message.from(), items.attribute(XmppVocabulary::PubSub::Node),
                                               item, &published);
        }
    }
}

// The readers warn about what they drop; a fuzzer's run would spend its time writing that.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(quiet);
    (void)previous;
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const QDomElement stanza = parse(input);
    if (stanza.isNull())
        return 0;
    if (stanza.tagName() == XmppVocabulary::Stanza::Message)
        readMessage(stanza, input);
    else
        readAnswers(stanza);
    return 0;
}
