/*
 * Checks, empties or marks the whole set, going through held, log and each table's text hash,
 * whether or not a change is due.
 */
#include "storechanges.h"

namespace Korvane {

bool StoreChanges::isEmpty() const
{
    if (!held.isEmpty() || !log.isEmpty())
        return false;
    for (const auto &changes : text) {
        if (!changes.isEmpty())
            return false;
    }
    return true;
}

void StoreChanges::clear()
{
    // What setYoung() set stays in force for changes added later.
    held.clear();
    log.clear();
    for (auto &changes : text)
        changes.clear();
}

void StoreChanges::forgetNovelty()
{
    for (auto *changes : {&held, &log}) {
        for (Change &change : *changes)
            change.isNew = false;
    }
    for (auto &changes : text) {
        for (Change &change : changes)
            change.isNew = false;
    }
}

} // namespace Korvane
