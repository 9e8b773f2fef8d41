#ifndef CBORWRITER_H
#define CBORWRITER_H

#include "cborkey.h"
#include "textblocks.h"

#include <QByteArray>
#include <QString>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

/*!
    \class CborWriter
    \brief Appends CBOR items (RFC 8949) to a byte array: heads with the shortest argument and
    the bytes of each item, written in place, with no intermediate device.

    Only what the protocol and the engine's records write: integers, booleans, text and byte
    strings, and arrays and maps of definite length. Text goes out as UTF-8; a text of characters below 0x80, as nearly every
    key and identifier is, is narrowed in place in the same pass that checks it. The array may
    hold spare bytes at its end while the writer works; the destructor cuts them off.
*/
class CborWriter
{
public:
    /*! Appends to \a out, which keeps what it already holds. */
    explicit CborWriter(QByteArray &out)
        : m_out(out)
        , m_size(out.size())
    {
        // All the room the array already has, so that a reused buffer is not reallocated.
        m_out.resize(qMax(m_out.capacity(), m_size + 256));
        m_data = m_out.data();
        m_capacity = m_out.size();
    }
    ~CborWriter() { m_out.resize(m_size); }
    CborWriter(const CborWriter &) = delete;
    CborWriter &operator=(const CborWriter &) = delete;

    /*! Returns the bytes written so far, with what the array held before. */
    int size() const { return m_size; }

    // The small writers are forced inline: out of line, their calls cost as much as their work.
    /*! Writes a head of major type \a major (0 to 7) with the argument \a value. */
    Q_ALWAYS_INLINE void head(int major, quint64 value)
    {
        char *out = room(9);
        const char initial = char(major << 5);
        if (value < 24) {
            out[0] = char(initial | char(value));
            m_size += 1;
        } else if (value <= 0xff) {
            out[0] = char(initial | 24);
            out[1] = char(value);
            m_size += 2;
        } else if (value <= 0xffff) {
            out[0] = char(initial | 25);
            out[1] = char(value >> 8);
            out[2] = char(value);
            m_size += 3;
        } else if (value <= 0xffffffffu) {
            out[0] = char(initial | 26);
            for (int i = 0; i < 4; ++i)
                out[1 + i] = char(value >> (24 - 8 * i));
            m_size += 5;
        } else {
            out[0] = char(initial | 27);
            for (int i = 0; i < 8; ++i)
                out[1 + i] = char(value >> (56 - 8 * i));
            m_size += 9;
        }
    }

    Q_ALWAYS_INLINE void integer(qint64 value)
    {
        if (value >= 0)
            head(0, quint64(value));
        else
            head(1, quint64(-1 - value));
    }

    Q_ALWAYS_INLINE void boolean(bool value)
    {
        *room(1) = char(value ? 0xf5 : 0xf4);
        m_size += 1;
    }

    void text(const QString &value)
    {
        const int size = value.size();
        if (size == 0) {
            *room(1) = char(0x60);
            m_size += 1;
            return;
        }
        const ushort *chars = reinterpret_cast<const ushort *>(value.constData());
        const int start = m_size;
        room(9 + size); // the head and the characters narrowed, checked once
        head(3, quint64(size));
        char *out = m_data + m_size;
        qsizetype i = 0;
        ushort seen = 0;
#ifdef __SSE2__
        // Narrowed with saturation, any character above 0x7f noticed.
        __m128i any = _mm_setzero_si128();
        forEachBlockOf8(size, &i, [&](qsizetype at) {
            const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + at));
            any = _mm_or_si128(any, wide);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + at), _mm_packus_epi16(wide, wide));
            return true;
        });
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, _mm_set1_epi16(short(0xff80))),
                                              _mm_setzero_si128()))
            != 0xffff)
            seen = 0x80;
#endif
        for (; i < size; ++i) {
            seen |= chars[i];
            out[i] = char(chars[i]);
        }
        if (Q_LIKELY(seen < 0x80)) {
            m_size += size;
            return;
        }
        // Not all ASCII: the UTF-8 form has another length, so the head is written again.
        m_size = start;
        const QByteArray utf8 = value.toUtf8();
        head(3, quint64(utf8.size()));
        encoded(utf8);
    }

    void bytes(const QByteArray &value)
    {
        head(2, quint64(value.size()));
        encoded(value);
    }

    void startArray(quint64 count) { head(4, count); }
    void startMap(quint64 count) { head(5, count); }

    /*! Writes \a bytes, an item encoded before (a key, typically), as they are. */
    void encoded(const QByteArray &bytes)
    {
        std::memcpy(room(bytes.size()), bytes.constData(), size_t(bytes.size()));
        m_size += bytes.size();
    }

    /*! Writes the map key \a key. */
    Q_ALWAYS_INLINE void key(const CborKey &key)
    {
        if (Q_LIKELY(key.isShort())) {
            // The whole block, of which only the key's bytes count.
            std::memcpy(room(CborKey::Block), key.data(), CborKey::Block);
        } else {
            std::memcpy(room(key.size()), key.data(), size_t(key.size()));
        }
        m_size += key.size();
    }

    /*! Leaves \a count bytes to be filled in later. */
    void gap(int count)
    {
        room(count);
        m_size += count;
    }

    /*!
        Fills the gap of \a room bytes (1 or 2) left at \a at with the head of major type \a major
        and the argument \a value (below 24 for one byte, below 256 for two); a head that takes one
        byte in a gap of two moves what follows back by one, so the head is always the shortest.
    */
    void fillHead(int at, int room, int major, quint64 value)
    {
        Q_ASSERT((room == 1 && value < 24) || (room == 2 && value < 256));
        char *head = m_data + at;
        const char initial = char(major << 5);
        if (value < 24) {
            head[0] = char(initial | char(value));
            if (room == 2) {
                std::memmove(head + 1, head + 2, size_t(m_size - at - 2));
                m_size -= 1;
            }
        } else {
            head[0] = char(initial | 24);
            head[1] = char(value);
        }
    }

private:
    // Returns where \a count more bytes may be written; they count once m_size moves on.
    Q_ALWAYS_INLINE char *room(int count)
    {
        if (Q_UNLIKELY(m_size + count > m_capacity))
            grow(count);
        return m_data + m_size;
    }

    // The array is only touched here and at the end, so that writing an item is a few stores.
    void grow(int count)
    {
        m_out.resize(qMax(m_out.size() * 2, m_size + count + 256));
        m_data = m_out.data();
        m_capacity = m_out.size();
    }

    QByteArray &m_out;
    char *m_data = nullptr;
    int m_size;
    int m_capacity = 0;
};

#endif // CBORWRITER_H
