#ifndef ENCODEDTEXTS_H
#define ENCODEDTEXTS_H

#include "cborkey.h"
#include "cborwriter.h"

#include <QString>

#include <cstring>

/*!
    \class EncodedTexts
    \brief The texts one writer wrote lately, each with its key as encoded: a field that holds the
    very same string as the last time (shared with the copy kept here) goes out as those bytes,
    without its characters being narrowed again.

    A kept copy holds a reference to its string, so the string cannot change while it is kept: a
    holder that changes it detaches first, and the text decoder writes in place only into a string
    nothing else holds. Frames that may carry a certificate are not remembered (see
    MessageCodec::appendFrame), so no copy here keeps a secret from being wiped.
*/
class EncodedTexts
{
public:
    /*! How many fields are remembered at once; a field's slot is its id modulo this. */
    static constexpr int Slots = 32;
    /*! The most bytes, key and text together, that one slot keeps. */
    static constexpr int MaximumBytes = 80;

    /*!
        Writes the key \a key and the text \a value of the field \a id (FieldRef::id), unless the
        text is null, and returns whether it wrote.
    */
    bool write(CborWriter &writer, const CborKey &key, const QString &value, int id)
    {
        if (value.isNull())
            return false;
        Slot &slot = m_slots[id % Slots];
        if (slot.field == id && value.isSharedWith(slot.text)) {
            writer.raw(slot.bytes, slot.size);
            return true;
        }
        const int start = writer.size();
        writer.key(key);
        writer.text(value);
        const int size = writer.size() - start;
        if (size <= MaximumBytes) {
            slot.text = value;
            slot.field = id;
            slot.size = size;
            std::memcpy(slot.bytes, writer.at(start), size_t(size));
        }
        return true;
    }

private:
    struct Slot {
        QString text;
        int field = -1;
        int size = 0;
        char bytes[MaximumBytes];
    };
    Slot m_slots[Slots];
};

#endif // ENCODEDTEXTS_H
