/*
 * Decodes CBOR from a byte range by moving a single position forward, checking lengths before it
 * reads or steps over the bytes. The typed readers peek at the major type, take the head (mostly
 * through readHead()) and hand split strings to readChunks(); text is then compared with an
 * earlier value or widened straight into the target string. Errors end up in fail(), so a false
 * result means bad bytes only when failed() is true. Containers are walked by enter(), next()
 * until it returns false, a look at failed(), then leave(), as skip() does.
 */
#include "cborreader.h"

#include "textblocks.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <limits>

namespace {

// Whether \a text is \a size bytes of ASCII at \a data: equal characters, none above 0x7f.
bool equalsAscii(const QString &text, const uchar *data, qsizetype size)
{
    // Units and bytes match in number only for ASCII: valid UTF-8 of any other text has more bytes
    // than UTF-16 units.
    if (text.size() != size)
        return false;
    const ushort *chars = reinterpret_cast<const ushort *>(text.constData());
    qsizetype i = 0;
    uchar any = 0;
#ifdef __SSE2__
    __m128i high = _mm_setzero_si128();
    const auto equal8 = [&](qsizetype at) {
        const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + at));
        const __m128i narrow = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(data + at));
        high = _mm_or_si128(high, narrow);
        // Each byte is zero-extended to 16 bits before the comparison; all 16 mask bits are set
        // only when all eight characters agree.
        return _mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_unpacklo_epi8(narrow, _mm_setzero_si128()))) == 0xffff;
    };
    if (!forEachBlockOf8(size, &i, equal8))
        return false;
    any = uchar(_mm_movemask_epi8(high) ? 0x80 : 0);
#endif
    for (; i < size; ++i) {
        if (chars[i] != data[i])
            return false;
        any |= data[i];
    }
    // Equal values are not enough: the character U+00E9 equals a lone byte 0xe9 once widened, yet
    // that byte is not valid UTF-8. Returning false sends such bytes on to makeText(), which
    // checks them.
    return any < 0x80;
}

// An empty text that is not null, as Qt's reader gives, shared and never allocated.
const QString EmptyText = QString::fromLatin1("", 0);

// Writes the UTF-16 form of \a size bytes of valid UTF-8 at \a data to \a dst, which has room
// for \a size units (never fewer bytes than units), and returns the number of units.
qsizetype decodeUtf8(ushort *dst, const uchar *data, qsizetype size)
{
    // Nothing is checked here, neither lengths nor continuation bytes, so callers must validate
    // first. For example, c3 a9 gives (0x03 << 6) | 0x29 = 0xe9.
    ushort *const begin = dst;
    const uchar *end = data + size;
    while (data < end) {
        const uchar b = *data;
        if (b < 0x80) {
            *dst++ = b;
            data += 1;
        } else if (b < 0xe0) {
            *dst++ = ushort(((b & 0x1f) << 6) | (data[1] & 0x3f));
            data += 2;
        } else if (b < 0xf0) {
            *dst++ = ushort(((b & 0x0f) << 12) | ((data[1] & 0x3f) << 6) | (data[2] & 0x3f));
            data += 3;
        } else {
            // Code points above U+FFFF need a surrogate pair: f0 9f 98 80 is U+1F600, less 0x10000
            // is 0xf600, which splits into 0xd83d and 0xde00.
            const uint code = ((b & 0x07u) << 18) | ((data[1] & 0x3fu) << 12) | ((data[2] & 0x3fu) << 6)
                | (data[3] & 0x3fu);
            *dst++ = ushort(0xd800 + ((code - 0x10000) >> 10));
            *dst++ = ushort(0xdc00 + ((code - 0x10000) & 0x3ff));
            data += 4;
        }
    }
    return dst - begin;
}

// Appends the UTF-16 form of \a size bytes of valid UTF-8 to \a out.
void appendUtf8(QString *out, const uchar *data, qsizetype size)
{
    if (size == 0)
        return;
    const int start = out->size();
    // Grown to the upper bound of one unit per byte, then cut to what was decoded. The pointer is
    // taken after growing, since that may move the characters.
    out->resize(start + int(size));
    ushort *dst = reinterpret_cast<ushort *>(out->data()) + start;
    out->resize(start + int(decodeUtf8(dst, data, size)));
}

/*
    Makes the text of \a size bytes of UTF-8 at \a data in one pass over a string of the right
    size: ASCII widened 16 bytes at a time, and from the first other byte on, the rest checked
    and decoded. Returns false, with \a out untouched, for bytes that are not valid UTF-8.
*/
bool makeText(const uchar *data, qsizetype size, QString *out)
{
    if (size == 0) {
        *out = QString(EmptyText); // a copy and a move, both inline
        return true;
    }
    // A text that only \a out holds, with the room, is written over in place: a field's recent
    // copy that changed, such as each frame's message id, costs no allocation then.
    const bool inPlace = out->isDetached() && out->capacity() >= size;
    QString text;
    if (inPlace)
        out->resize(int(size));
    else
        text = QString(int(size), Qt::Uninitialized);
    QString &target = inPlace ? *out : text;
    ushort *dst = reinterpret_cast<ushort *>(target.data());
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    // The high bits are tested before anything is stored, so a block with a non-ASCII byte is left
    // to the scalar loop.
    const auto widen16 = [&](qsizetype at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        if (_mm_movemask_epi8(bytes) != 0)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at + 8), _mm_unpackhi_epi8(bytes, zero));
        return true;
    };
    const auto widen8 = [&](qsizetype at) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(data + at));
        if (_mm_movemask_epi8(bytes) != 0)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), _mm_unpacklo_epi8(bytes, zero));
        return true;
    };
    // The test i + 16 > size tells a loop that ran out of bytes from one stopped by a non-ASCII
    // byte. With 20 bytes, the loop widens 0 to 15 and the last block 4 to 19; with 11 bytes, the
    // two short blocks cover 0 to 7 and 3 to 10.
    while (i + 16 <= size && widen16(i))
        i += 16;
    // The last block may overlap the one before: the same characters are written twice.
    if (i + 16 > size && size >= 16 && widen16(size - 16))
        i = size;
    else if (size >= 8 && size < 16 && widen8(0) && widen8(size - 8))
        i = size;
#endif
    for (; i < size && data[i] < 0x80; ++i)
        dst[i] = data[i];
    // All bytes before i are ASCII, so i stands at a character boundary and checking can start
    // there.
    if (i < size) {
        // On failure a string written in place ends up null, because its old text is already
        // overwritten; otherwise out keeps its former value.
        if (!CborReader::isValidUtf8(data + i, size - i)) {
            if (inPlace)
                *out = QString(); // no half-written text stays behind
            return false;
        }
        target.resize(int(i + decodeUtf8(dst + i, data + i, size - i)));
    }
    if (!inPlace)
        *out = std::move(text);
    return true;
}

} // namespace

bool CborReader::isValidUtf8(const uchar *data, qsizetype size)
{
    const uchar *end = data + size;
    // Skips ASCII eight bytes at a time by testing the top bit of each byte; memcpy allows any
    // alignment. The first word with another byte goes to the loop below, which handles all the
    // rest.
    while (end - data >= 8) {
        quint64 word;
        std::memcpy(&word, data, 8);
        if (word & Q_UINT64_C(0x8080808080808080))
            break;
        data += 8;
    }
    while (data < end) {
        const uchar b = *data;
        if (b < 0x80) {
            ++data;
            continue;
        }
        // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
        int length;
        uchar low = 0x80;
        uchar high = 0xbf;
        // For example, ed a0 80 would be the surrogate U+D800 and f4 90 80 80 would be U+110000;
        // both fail on their second byte.
        if (b >= 0xc2 && b <= 0xdf) {
            length = 2;
        } else if (b >= 0xe0 && b <= 0xef) {
            length = 3;
            if (b == 0xe0)
                low = 0xa0;
            else if (b == 0xed)
                high = 0x9f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            length = 4;
            if (b == 0xf0)
                low = 0x90;
            else if (b == 0xf4)
                high = 0x8f;
        } else {
            // Stray continuation bytes, 0xc0 and 0xc1 (which could only start overlong forms) and
            // 0xf5 upwards cannot begin a character.
            return false;
        }
        // The length is tested first, so data[1] is not read past the end.
        if (end - data < length || data[1] < low || data[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if ((data[i] & 0xc0) != 0x80)
                return false;
        }
        data += length;
    }
    return true;
}

bool CborReader::otherType()
{
    // At the end of the bytes there is no item of any type: that is a truncation.
    if (m_pos >= m_end)
        truncated();
    // No error is recorded and the position has not moved, so the caller can try another reader or
    // skip().
    return false;
}

bool CborReader::truncated()
{
    return malformed("the data ends inside an item");
}

bool CborReader::malformed(const char *what)
{
    return fail(QStringLiteral("the payload is not well-formed CBOR (%1 at byte %2)")
                    .arg(QLatin1String(what))
                    .arg(offset()));
}

// The position moves only on success, so an error names the offset of the head's first byte.
bool CborReader::readHead(Head *head)
{
    if (m_pos >= m_end)
        return truncated();
    const uchar initial = *m_pos;
    head->major = initial >> 5;
    head->indefinite = false;
    const uchar info = initial & 0x1f;
    if (info < 24) {
        head->value = info;
        ++m_pos;
        return true;
    }
    // Codes 24 to 27 announce 1, 2, 4 or 8 big-endian bytes: 19 01 f4 has code 25, so two bytes,
    // 0x01f4 = 500. Longer forms than needed are accepted, so 18 05 reads as 5.
    if (info <= 27) {
        const int size = 1 << (info - 24);
        if (m_end - m_pos - 1 < size)
            return truncated();
        quint64 value = 0;
        for (int i = 1; i <= size; ++i)
            value = (value << 8) | m_pos[i];
        if (head->major == 7 && info == 24 && value < 32)
            return malformed("a simple value below 32 in two bytes");
        head->value = value;
        m_pos += 1 + size;
        return true;
    }
    // Only strings, arrays and maps may have indefinite length. The value is not set here, so
    // callers must look at indefinite first.
    if (info == 31 && head->major >= 2 && head->major <= 5) {
        head->indefinite = true;
        ++m_pos;
        return true;
    }
    return malformed(info == 31 ? "an unexpected break" : "a reserved length code");
}

template <class Chunk>
bool CborReader::readChunks(const Head &head, Chunk chunk)
{
    const auto one = [this, &chunk](quint64 size) {
        // Compared as unsigned 64-bit before the cast and the step, since a declared length can be
        // far larger than the data and must not carry m_pos beyond m_end.
        if (size > quint64(remaining()))
            return fail(QStringLiteral("a string of %1 bytes does not fit in the %2 bytes left")
                            .arg(size)
                            .arg(remaining()));
        const uchar *data = m_pos;
        m_pos += size;
        return chunk(data, qsizetype(size));
    };
    if (!head.indefinite)
        return one(head.value);
    for (;;) {
        if (m_pos >= m_end)
            return truncated();
        // The break must be taken before readHead(), which rejects it as unexpected.
        if (*m_pos == 0xff) {
            ++m_pos;
            return true;
        }
        Head part;
        if (!readHead(&part))
            return false;
        if (part.major != head.major || part.indefinite)
            return malformed("a chunk of another kind inside an indefinite-length string");
        if (!one(part.value))
            return false;
    }
}

bool CborReader::enter(bool map, Container *container)
{
    if (peekMajor() != (map ? 5 : 4))
        return otherType();
    // The depth rises only when entering succeeds, so leave() belongs only to a call that returned
    // true. With a limit of 16, a seventeenth level is refused.
    if (m_depth + 1 > MaximumNesting)
        return fail(QStringLiteral("arrays and maps nest deeper than %1 levels").arg(MaximumNesting));
    Head head;
    if (!readHead(&head))
        return false;
    container->indefinite = head.indefinite;
    container->left = head.value;
    if (!head.indefinite) {
        // Every element takes at least one byte, every map entry two.
        const quint64 count = head.value;
        // The plain count is tested first, which keeps count * 2 from overflowing. A map head a5
        // with 8 bytes left fails here, as five entries need at least 10.
        if (count > quint64(remaining()) || (map && count * 2 > quint64(remaining())))
            return fail(QStringLiteral("a %1 of %2 elements does not fit in the %3 bytes left")
                            .arg(map ? QStringLiteral("map") : QStringLiteral("array"))
                            .arg(count)
                            .arg(remaining()));
    }
    ++m_depth;
    return true;
}

bool CborReader::nextIndefinite(Container &container)
{
    // This false looks like the end of the container to a loop over next(), so callers must check
    // failed() afterwards.
    if (m_pos >= m_end)
        return truncated();
    if (*m_pos == 0xff) {
        ++m_pos;
        container.indefinite = false; // done; next() stays false
        container.left = 0;
        return false;
    }
    return true;
}

bool CborReader::readText(QString *out, const QString *previous)
{
    if (peekMajor() != 3)
        return otherType();
    Head head;
    // The usual heads, a length below 24 or in one more byte (an IPC id, a path), without the
    // general reading.
    if ((*m_pos & 0x1f) < 24) {
        head.major = 3;
        head.value = *m_pos & 0x1f;
        ++m_pos;
    } else if ((*m_pos & 0x1f) == 24 && remaining() >= 2) {
        head.major = 3;
        head.value = m_pos[1];
        m_pos += 2;
    } else if (!readHead(&head)) {
        return false;
    }
    // The shortcuts above did not compare the length with what is left; a string that does not fit
    // goes on to readChunks(), which records the error.
    if (!head.indefinite && head.value <= quint64(remaining())) {
        const uchar *data = m_pos;
        const qsizetype size = qsizetype(head.value);
        m_pos += size;
        // An unchanged ASCII value shares the earlier string's data instead of being decoded
        // again.
        if (previous && equalsAscii(*previous, data, size)) {
            if (out != previous)
                *out = *previous;
            return true;
        }
        if (!makeText(data, size, out)) {
            // Stepping back makes the reported offset that of the string's first byte, not its
            // end.
            m_pos = data;
            return fail(QStringLiteral("a text string is not valid UTF-8 (byte %1)").arg(offset()));
        }
        return true;
    }
    // Chunks are gathered apart, so out stays untouched if a later one fails. Each chunk is
    // validated alone, so a character split across two chunks is rejected.
    QString text;
    if (!readChunks(head, [this, &text](const uchar *data, qsizetype size) {
            if (!isValidUtf8(data, size))
                return fail(QStringLiteral("a text string is not valid UTF-8 (byte %1)").arg(offset()));
            appendUtf8(&text, data, size);
            return true;
        }))
        return false;
    *out = text.isNull() ? EmptyText : text;
    return true;
}

bool CborReader::readKey(const char **key, int *size)
{
    if (peekMajor() != 3) {
        // Unlike the typed readers, a wrong type is an error here, since no other kind of key is
        // accepted.
        if (m_pos >= m_end)
            return truncated();
        return fail(QStringLiteral("a map key is not a text string (byte %1)").arg(offset()));
    }
    Head head;
    if (!readHead(&head))
        return false;
    if (!head.indefinite && head.value <= quint64(remaining())) {
        const uchar *data = m_pos;
        if (!isValidUtf8(data, qsizetype(head.value)))
            return fail(QStringLiteral("a text string is not valid UTF-8 (byte %1)").arg(offset()));
        m_pos += head.value;
        *key = reinterpret_cast<const char *>(data);
        *size = int(head.value);
        return true;
    }
    // The buffer is reused, so a pointer returned for an earlier key in chunks no longer holds.
    m_key.resize(0);
    if (!readChunks(head, [this](const uchar *data, qsizetype length) {
            if (!isValidUtf8(data, length))
                return fail(QStringLiteral("a text string is not valid UTF-8 (byte %1)").arg(offset()));
            m_key.append(reinterpret_cast<const char *>(data), int(length));
            return true;
        }))
        return false;
    *key = m_key.constData();
    *size = m_key.size();
    return true;
}

bool CborReader::readIntSlowly(int *out)
{
    const int major = peekMajor();
    if (major != 0 && major != 1)
        return otherType();
    // An integer too large for int is well-formed, so the reader goes back and returns false
    // without an error, as for another type; the caller can still skip() it.
    const Mark start = mark();
    Head head;
    if (!readHead(&head))
        return false;
    // A negative integer n stands for -1 - n.
    const quint64 limit = quint64(std::numeric_limits<int>::max());
    // One limit serves both signs: 2147483647 under major type 1 gives -1 - 2147483647, the
    // smallest int.
    if (head.value > limit) {
        rewind(start);
        return false;
    }
    *out = major == 0 ? int(head.value) : int(-1 - qint64(head.value));
    return true;
}

bool CborReader::readBool(bool *out)
{
    if (m_pos >= m_end)
        return truncated();
    // Other values of major type 7, such as null (0xf6), return false with no error and stay
    // unread.
    if (*m_pos != 0xf4 && *m_pos != 0xf5)
        return false;
    *out = *m_pos == 0xf5;
    ++m_pos;
    return true;
}

// Calls itself for nested items; the nesting limit in enter() bounds the recursion.
bool CborReader::skip()
{
    const int major = peekMajor();
    if (major < 0)
        return truncated();
    switch (major) {
    case 2:
    case 3: {
        Head head;
        if (!readHead(&head))
            return false;
        if (major == 2)
            return readChunks(head, [](const uchar *, qsizetype) { return true; });
        return readChunks(head, [this](const uchar *data, qsizetype size) {
            return isValidUtf8(data, size)
                || fail(QStringLiteral("a text string is not valid UTF-8 (byte %1)").arg(offset()));
        });
    }
    case 4:
    case 5: {
        Container container;
        if (!enter(major == 5, &container))
            return false;
        while (next(container)) {
            if (major == 5) {
                const char *key;
                int size;
                if (!readKey(&key, &size))
                    return false;
                // next() looks for a break only where a key may start, so one in the value's place
                // is caught here with a clearer reason than readHead() would give.
                if (m_pos < m_end && *m_pos == 0xff)
                    return fail(QStringLiteral("a map key has no value (byte %1)").arg(offset()));
            }
            if (!skip())
                return false;
        }
        // next() also returns false on truncated data, so only a container without an error counts
        // as finished.
        if (failed())
            return false;
        leave();
        return true;
    }
    case 6:
        return fail(QStringLiteral("CBOR tags are not part of the protocol (byte %1)").arg(offset()));
    // For integers, simple values and floats the head is the whole item: a double's eight bytes
    // are read as the argument of fb.
    default: {
        Head head;
        return readHead(&head);
    }
    }
}
