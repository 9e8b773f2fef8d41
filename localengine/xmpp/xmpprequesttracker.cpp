/*
 * Pairs each IQ sent with one callback through a table keyed by the IQ's id. send() adds an entry
 * with its timer; a matching reply in handleStanza(), the time-out or failAll() leads to finish(),
 * which removes the entry and calls back. A late or repeated reply finds no entry and is left to
 * other handlers.
 */
#include "xmpprequesttracker.h"

#include "xmppvocabulary.h"

#include <QXmppClient.h>
#include <QXmppIq.h>
#include <QXmppUtils.h>

#include <QDomElement>
#include <QTimer>

namespace Korvane {

XmppRequestTracker::XmppRequestTracker() = default;

XmppRequestTracker::~XmppRequestTracker()
{
    failAll();
}

bool XmppRequestTracker::send(const QXmppIq &iq, int timeout, Callback callback)
{
    if (!client() || iq.id().isEmpty() || m_pending.contains(iq.id()))
        return false;
    if (!client()->sendPacket(iq))
        return false;

    Pending pending;
    // A reply from anyone but the addressee is not the reply; no address means our own server,
    // which answers from the bare account JID or without a from.
    pending.peer = iq.to();
    pending.callback = std::move(callback);
    pending.timer = new QTimer(this);
    pending.timer->setSingleShot(true);
    const QString id = iq.id();
    connect(pending.timer, &QTimer::timeout, this, [this, id] { finish(id, QDomElement()); });
    pending.timer->start(timeout);
    m_pending.insert(id, std::move(pending));
    return true;
}

void XmppRequestTracker::failAll()
{
    // The callback run by finish() may change the table, so begin() is taken afresh each round.
    while (!m_pending.isEmpty())
        finish(m_pending.begin().key(), QDomElement());
}

bool XmppRequestTracker::handleStanza(const QDomElement &stanza)
{
    // Every stanza of the stream passes here first: most are no answer to anything.
    namespace Stanza = XmppVocabulary::Stanza;
    if (m_pending.isEmpty() || stanza.tagName() != Stanza::Iq)
        return false;
    const QString type = stanza.attribute(Stanza::Type);
    if (type != Stanza::Result && type != Stanza::ErrorType)
        return false;
    const auto it = m_pending.constFind(stanza.attribute(Stanza::Id));
    if (it == m_pending.constEnd())
        return false;
    const QString from = stanza.attribute(Stanza::From);
    // With peer a@b, named senders a@b and a@b/c both match; with peer a@b/c only that full JID
    // does.
    if (!from.isEmpty() && !it->peer.isEmpty() && from != it->peer
        && QXmppUtils::jidToBareJid(from) != it->peer)
        return false;
    if (!from.isEmpty() && it->peer.isEmpty() && client()
        && from != client()->configuration().jidBare() && from != client()->configuration().domain()
        && from != client()->configuration().jid())
        return false;
    finish(it.key(), stanza);
    return true;
}

void XmppRequestTracker::finish(const QString &id, const QDomElement &reply)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending pending = std::move(it.value());
    // Erased before the callback runs, which may then send again. Callers pass the entry's own key
    // as id, so id must not be used from here on.
    m_pending.erase(it);
    pending.timer->stop();
    // finish() may be running inside this timer's timeout signal, so the timer cannot be deleted
    // at once.
    pending.timer->deleteLater();
    if (pending.callback)
        pending.callback(reply);
}

} // namespace Korvane
