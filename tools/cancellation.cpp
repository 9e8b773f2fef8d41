/*
 * Cancels a list of messages and compares the ids the engine removed with the ids asked for. The
 * answer is connected at construction but ignored until start, so an object can be made early and
 * started later, as a delayed cancellation needs.
 */
#include "cancellation.h"

#include "client.h"

#include <korvane/session.h>

#include <QJsonObject>
#include <QSet>

using namespace Korvane;

Cancellation::Cancellation(Client &client, const QList<RequestId> &ids, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_ids(ids)
{
    connect(client.session(), &Session::messageSendingCancelled, this, &Cancellation::cancelled);
}

void Cancellation::start()
{
    m_started = true;
    m_client.await(QStringLiteral("the cancellation"));
    m_client.session()->cancelMessageSending(m_ids);
}

void Cancellation::cancelled(const QList<RequestId> &removed)
{
    if (!m_started || m_client.isFinished())
        return;
    QSet<QString> removedIds;
    for (const RequestId &id : removed)
        removedIds.insert(id.id());
    QStringList missed;
    // Goes by the requested ids, so a removed id nobody asked for is not reported. With a and b
    // requested and only a removed, it prints both outcomes, then fails naming b.
    for (const RequestId &id : qAsConst(m_ids)) {
        const bool wasRemoved = removedIds.contains(id.id());
        if (!wasRemoved)
            missed << id.id();
        m_client.output().print(QStringLiteral("cancelled"),
                                {{QStringLiteral("id"), id.id()}, {QStringLiteral("removed"), wasRemoved}},
                                wasRemoved ? QStringLiteral("cancelled %1").arg(id.id())
                                           : QStringLiteral("not cancelled %1").arg(id.id()));
    }
    if (missed.isEmpty())
        m_client.finish(ExitStatus::Success);
    else
        m_client.fail(ExitStatus::RequestFailed,
                      QStringLiteral("not cancelled: %1 (already sent, or not sent by this session)")
                          .arg(missed.join(QStringLiteral(", "))));
}
