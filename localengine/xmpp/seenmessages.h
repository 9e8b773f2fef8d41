#ifndef KORVANE_SEENMESSAGES_H
#define KORVANE_SEENMESSAGES_H

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <utility>

namespace Korvane {

class EngineStore;

/*!
    \class Korvane::SeenMessages
    \internal
    \brief The ids of what arrived from other accounts and was accepted, so that a copy sent
    again is delivered once, also after the engine restarted.

    Ids are kept per sender (an account's bare JID, or a channel's service and node) for
    KeptFor after they were accepted. A sending engine sends a message again under the same id
    only until it expires, within its held time-to-live (an hour by default, its maximum delay
    included); the server sends again what the engine had not confirmed when it next logs in.
    A day covers both, with a margin for an engine that stays down for hours. At most
    MaximumPerSender ids of one sender are kept: past that, its oldest leave early, with a
    warning, and one account cannot grow the set without bound.

    mark() puts the id into the store in the open transaction: it is committed with the
    delivery it guards, in the same pass.
*/
class SeenMessages
{
public:
    /*! How long an id is kept after it was accepted, in milliseconds. */
    static constexpr qint64 KeptFor = 24 * 3600 * 1000;
    /*! The most ids kept of one sender. */
    static constexpr int MaximumPerSender = 100000;

    /*! Returns the time in milliseconds since the epoch. */
    using Clock = qint64 (*)();

    /*!
        Keeps the ids of one \a kind of arrival (a letter: several kinds share the store's
        table) in \a store (may be null: kept in memory only), and reads those kept there.
        \a clock replaces the system's (for tests).
    */
    SeenMessages(EngineStore *store, QChar kind, Clock clock = nullptr);

    /*!
        Returns whether \a id of \a sender was accepted within KeptFor. The caller names the
        sender the same way each time (a bare JID in lower case, say).
    */
    bool contains(const QString &sender, const QString &id) const;
    /*! Records that \a id of \a sender was accepted now. */
    void mark(const QString &sender, const QString &id);

private:
    struct Sender {
        std::deque<std::pair<qint64, QString>> order; //!< when each id was accepted, oldest first
        QSet<QString> ids;
        bool warned = false; //!< told the operator that the bound was reached
    };

    void load();
    void prune(const QString &name, Sender &sender, qint64 time);
    void dropOldest(const QString &name, Sender &sender);
    QString storeKey(const QString &name, const QString &id) const;

    qint64 now() const;

    EngineStore *m_store;
    QChar m_kind;
    Clock m_clock;
    QHash<QString, Sender> m_senders;
    int m_sinceSweep = 0;
};

} // namespace Korvane

#endif // KORVANE_SEENMESSAGES_H
