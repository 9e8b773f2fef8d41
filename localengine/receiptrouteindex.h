#ifndef KORVANE_RECEIPTROUTEINDEX_H
#define KORVANE_RECEIPTROUTEINDEX_H

#include <QtGlobal>

#include <vector>

namespace Korvane {

/*!
    \class Korvane::ReceiptRouteIndex
    \internal
    \brief Finds the slot of a receipt route by the counter in its receipt id.

    A flat table with linear probing, sized once for a bound on its entries: no allocation per
    entry. Counters are not zero.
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
    // Spread by a multiplicative hash: counters that follow each other would otherwise make one
    // long run of occupied slots, which every removal walks to its end.
    size_t position(quint64 counter) const { return size_t((counter * 0x9e3779b97f4a7c15ULL) >> m_shift); }

    std::vector<Entry> m_entries;
    size_t m_mask;
    int m_shift; // 64 minus the bits of a position
};

} // namespace Korvane

#endif // KORVANE_RECEIPTROUTEINDEX_H
