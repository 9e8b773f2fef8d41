#ifndef KORVANE_RECEIPTROUTEINDEX_H
#define KORVANE_RECEIPTROUTEINDEX_H

#include <QHash>
#include <QtGlobal>

#include <vector>

namespace Korvane {

/*!
    \class Korvane::ReceiptRouteIndex
    \internal
    \brief Finds the slot of a receipt route by the counter in its receipt id.

    A table indexed by the counter's low bits, sized once for a bound on its entries: counters
    that follow each other, as routes are made, land in entries that follow each other, with no
    allocation and no probing. A counter whose entry another one holds goes to a hash beside it;
    with at most the bound live and the table twice as large, that takes counters far apart, which
    only messages held back for long make. Counters are not zero.
*/
class ReceiptRouteIndex
{
public:
    /*! Constructs an index for at most \a bound entries. */
    explicit ReceiptRouteIndex(int bound);

    /*! Returns the slot of \a counter, or -1. */
    int find(quint64 counter) const;
    /*! Adds \a counter with \a slot; \a counter must not be in the index. */
    void insert(quint64 counter, int slot);
    /*! Removes \a counter, if it is in the index. */
    void remove(quint64 counter);
    /*! Removes every entry. */
    void clear();

private:
    struct Entry {
        quint64 counter = 0; // 0: empty
        int slot = -1;
    };
    Entry &entryOf(quint64 counter) { return m_entries[size_t(counter) & m_mask]; }
    const Entry &entryOf(quint64 counter) const { return m_entries[size_t(counter) & m_mask]; }

    std::vector<Entry> m_entries;
    size_t m_mask;
    QHash<quint64, int> m_displaced; // counters whose entry another counter holds
};

} // namespace Korvane

#endif // KORVANE_RECEIPTROUTEINDEX_H
