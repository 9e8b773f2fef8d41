#include "receiptrouteindex.h"

#include <algorithm>

namespace Korvane {

namespace {

// At most half full, so that probes stay short.
size_t capacityFor(int bound)
{
    // A power of two lets size minus one serve as the index mask; a bound of 100 gives 256.
    size_t capacity = 16;
    while (capacity < size_t(bound) * 2)
        capacity *= 2;
    return capacity;
}

} // namespace

ReceiptRouteIndex::ReceiptRouteIndex(int bound)
    : m_entries(capacityFor(bound))
    , m_mask(m_entries.size() - 1)
    , m_shift(64)
{
    for (size_t size = m_entries.size(); size > 1; size /= 2)
        --m_shift;
}

int ReceiptRouteIndex::find(quint64 counter) const
{
    for (size_t i = position(counter);; i = (i + 1) & m_mask) {
        const Entry &entry = m_entries[i];
        if (entry.counter == counter)
            return entry.slot;
        if (entry.counter == 0)
            return -1;
    }
}

void ReceiptRouteIndex::insert(quint64 counter, int slot)
{
    size_t i = position(counter);
    while (m_entries[i].counter != 0)
        i = (i + 1) & m_mask;
    m_entries[i] = Entry{counter, slot};
}

void ReceiptRouteIndex::remove(quint64 counter)
{
    size_t i = position(counter);
    while (m_entries[i].counter != counter) {
        if (m_entries[i].counter == 0)
            return;
        i = (i + 1) & m_mask;
    }
    // The entries after the hole that probed past it move back into it, so that every entry stays
    // reachable from its own position without markers of removed ones.
    size_t hole = i;
    for (size_t next = (hole + 1) & m_mask; m_entries[next].counter != 0; next = (next + 1) & m_mask) {
        const size_t home = position(m_entries[next].counter);
        // Whether home lies cyclically in (hole, next]: then the entry stays.
        const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!stays) {
            m_entries[hole] = m_entries[next];
            hole = next;
        }
    }
    m_entries[hole] = Entry();
}

void ReceiptRouteIndex::clear()
{
    std::fill(m_entries.begin(), m_entries.end(), Entry());
}

} // namespace Korvane
