/*
 * Maps counters to slots in a table indexed by their low bits, with a hash for those whose entry
 * was taken at insertion.
 */
#include "receiptrouteindex.h"

#include <algorithm>

namespace Korvane {

namespace {

size_t capacityFor(int bound)
{
    // Doubling from 16 keeps a power of two, as the mask of size minus one needs: a bound of 100
    // gives 256.
    size_t capacity = 16;
    while (capacity < size_t(bound) * 2)
        capacity *= 2;
    return capacity;
}

} // namespace

ReceiptRouteIndex::ReceiptRouteIndex(int bound)
    : m_entries(capacityFor(bound))
    , m_mask(m_entries.size() - 1)
{
}

int ReceiptRouteIndex::find(quint64 counter) const
{
    const Entry &entry = entryOf(counter);
    if (entry.counter == counter)
        return entry.slot;
    return m_displaced.isEmpty() ? -1 : m_displaced.value(counter, -1);
}

void ReceiptRouteIndex::insert(quint64 counter, int slot)
{
    Entry &entry = entryOf(counter);
    if (entry.counter == 0)
        entry = Entry{counter, slot};
    else
        m_displaced.insert(counter, slot);
}

void ReceiptRouteIndex::remove(quint64 counter)
{
    Entry &entry = entryOf(counter);
    // A counter displaced by this one stays in the hash, so find() must look there even when the
    // entry is empty.
    if (entry.counter == counter)
        entry = Entry();
    else if (!m_displaced.isEmpty())
        m_displaced.remove(counter);
}

void ReceiptRouteIndex::clear()
{
    std::fill(m_entries.begin(), m_entries.end(), Entry());
    m_displaced.clear();
}

} // namespace Korvane
