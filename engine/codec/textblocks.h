#ifndef TEXTBLOCKS_H
#define TEXTBLOCKS_H

#include <QtGlobal>

/*
    The walk that the CBOR reader and writer share over a UTF-16 text, eight units (one SSE2
    register) at a time: block(at) runs for the eight units from at. When the size is not a
    multiple of eight, the last block is moved back to end with the text, so that it overlaps
    the one before and no unit is left over; a text shorter than eight units has no block.
    Returns false as soon as a block does; else true, with covered set to the units walked
    (the size, or 0 for a short text).
*/
template <class Block>
Q_ALWAYS_INLINE bool forEachBlockOf8(qsizetype size, qsizetype *covered, Block block)
{
    qsizetype at = 0;
    for (; at + 8 <= size; at += 8) {
        if (!block(at))
            return false;
    }
    if (at < size && size >= 8) {
        if (!block(size - 8))
            return false;
        at = size;
    }
    *covered = at;
    return true;
}

#endif // TEXTBLOCKS_H
