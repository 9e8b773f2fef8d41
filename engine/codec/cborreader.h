#ifndef CBORREADER_H
#define CBORREADER_H

#include "cborkey.h"

#include <QByteArray>
#include <QString>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

/*!
    \class CborReader
    \brief Reads CBOR items (RFC 8949) in place from a byte range, in one pass, checking each
    head and length against what is left.

    The typed readers (readText(), readInt(), readBool(), enter()) return false in two ways:
    with failed() true, the bytes are not what docs/protocol.md accepts and errorString() says
    why; with failed() false, the item is well-formed so far but of another type than asked,
    and the reader stands where it stood. skip() steps over any one item with every check of
    the protocol: well-formed, no tags, text keys in maps, valid UTF-8, bounded nesting.
*/
class CborReader
{
public:
    /*! How deep arrays and maps may nest, the payload's own map counting as the first level. */
    static constexpr int MaximumNesting = 16;

    /*! An array or map being read: what is left of it. */
    struct Container {
        quint64 left = 0;
        bool indefinite = false;
    };

    /*! Reads \a size bytes from \a data, which must stay valid while the reader is used. */
    CborReader(const char *data, qsizetype size)
        : m_begin(reinterpret_cast<const uchar *>(data))
        , m_pos(m_begin)
        , m_end(m_begin + size)
    {
    }

    qsizetype offset() const { return m_pos - m_begin; }
    qsizetype remaining() const { return m_end - m_pos; }
    bool failed() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    int depth() const { return m_depth; }

    /*! Records \a reason (the first one stays) and returns false. */
    bool fail(const QString &reason)
    {
        if (m_error.isEmpty())
            m_error = reason;
        return false;
    }

    /*! A position to come back to, after a typed read that found another type. */
    struct Mark {
        const uchar *pos;
        int depth;
    };
    Mark mark() const { return {m_pos, m_depth}; }
    void rewind(const Mark &mark)
    {
        m_pos = mark.pos;
        m_depth = mark.depth;
    }

    /*! Returns the major type of the next item, or -1 at the end of the bytes. */
    int peekMajor() const { return m_pos < m_end ? *m_pos >> 5 : -1; }

    /*!
        Enters an array (\a map false) or a map whose declared size fits in what is left;
        leave() must follow once next() returned false.
    */
    bool enter(bool map, Container *container);
    /*! Returns true while \a container has another element (a map: another key). */
    bool next(Container &container)
    {
        if (!container.indefinite) { // the usual case, inline: one count per element
            if (container.left == 0)
                return false;
            --container.left;
            return true;
        }
        return nextIndefinite(container);
    }
    void leave() { --m_depth; }

    /*!
        Reads a text string into \a out; reuses \a previous when it holds the same text (and leaves
        \a out alone then when it is \a previous).
    */
    bool readText(QString *out, const QString *previous = nullptr);
    /*!
        Reads a map key (a text string, checked as any other) and points \a key at its UTF-8
        bytes, in place for a key of one chunk; valid until the next read.
    */
    bool readKey(const char **key, int *size);
    bool readInt(int *out)
    {
        // The usual head, inline: a small non-negative or negative integer, the value itself.
        if (m_pos < m_end && *m_pos < 0x38 && (*m_pos & 0x1f) < 24) {
            const int value = *m_pos & 0x1f;
            *out = *m_pos < 0x20 ? value : -1 - value;
            ++m_pos;
            return true;
        }
        return readIntSlowly(out);
    }
    /*!
        Steps over the next item when its bytes are exactly those of \a key (which is known to
        be valid) and returns true; otherwise stays.
    */
    bool takeKey(const CborKey &key)
    {
        const qsizetype size = key.size();
        if (remaining() < size)
            return false;
        if (key.isShort() && remaining() >= CborKey::Block) {
            if (!equalBlock(m_pos, key.data(), size))
                return false;
        } else if (std::memcmp(m_pos, key.data(), size_t(size)) != 0) {
            return false;
        }
        m_pos += size;
        return true;
    }
    bool readBool(bool *out);

    /*! Steps over one item inside a container, with every check of the protocol. */
    bool skip();

    /*! Returns whether \a data holds valid UTF-8 (RFC 3629: no overlong forms, no surrogates). */
    static bool isValidUtf8(const uchar *data, qsizetype size);

private:
    struct Head {
        int major = 0;
        quint64 value = 0;
        bool indefinite = false;
    };

    bool readHead(Head *head);
    bool nextIndefinite(Container &container);
    bool readIntSlowly(int *out);
    // Whether the first \a size bytes of two blocks of CborKey::Block bytes are equal.
    static bool equalBlock(const uchar *data, const char *block, qsizetype size)
    {
#ifdef __SSE2__
        static_assert(CborKey::Block == 32, "two vectors");
        const auto load = [](const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); };
        const uint equal = uint(_mm_movemask_epi8(_mm_cmpeq_epi8(load(data), load(block))))
            | uint(_mm_movemask_epi8(_mm_cmpeq_epi8(load(data + 16), load(block + 16)))) << 16;
        const uint wanted = size >= 32 ? ~0u : (1u << size) - 1;
        return (equal & wanted) == wanted;
#else
        return std::memcmp(data, block, size_t(size)) == 0;
#endif
    }
    bool truncated();
    bool otherType();
    bool malformed(const char *what);
    // Calls chunk(data, size) for each chunk of the string whose head was just read.
    template <class Chunk>
    bool readChunks(const Head &head, Chunk chunk);

    const uchar *m_begin;
    const uchar *m_pos;
    const uchar *m_end;
    int m_depth = 0;
    QString m_error;
    QByteArray m_key; // a key of several chunks, joined; empty and free to copy until then
};

#endif // CBORREADER_H
