#ifndef CBORKEY_H
#define CBORKEY_H

#include <QByteArray>

#include <cstring>

/*!
    \class CborKey
    \brief A map key encoded once as a CBOR text string (head and bytes), kept with zero bytes
    after it up to Block so that a writer copies, and a reader compares, a short key as one
    fixed-size block instead of calling memcpy or memcmp for a few bytes.
*/
class CborKey
{
public:
    /*! Keys up to this many encoded bytes are copied and compared as one block. */
    static constexpr int Block = 32;

    /*! Encodes \a latin1, a key of characters below 0x80 (as every key of the protocol is). */
    explicit CborKey(const char *latin1)
    {
        const int length = int(qstrlen(latin1));
        QByteArray head;
        if (length < 24) {
            head.append(char(0x60 | length));
        } else if (length <= 0xff) {
            head.append(char(0x78)).append(char(length));
        } else {
            head.append(char(0x79)).append(char(length >> 8)).append(char(length));
        }
        m_headSize = head.size();
        m_bytes = head + QByteArray(latin1, length);
        m_size = m_bytes.size();
        if (m_size < Block)
            m_bytes.append(QByteArray(Block - m_size, '\0'));
    }

    /*! The encoded bytes, followed by zero bytes up to Block when shorter. */
    const char *data() const { return m_bytes.constData(); }
    /*! The number of encoded bytes, head included. */
    int size() const { return m_size; }
    /*! Returns true when the key is short enough to be handled as one block. */
    bool isShort() const { return m_size <= Block; }
    /*! Returns whether the \a size bytes at \a utf8 are the key's text (its bytes after the head). */
    bool matches(const char *utf8, int size) const
    {
        return size == m_size - m_headSize
            && std::memcmp(m_bytes.constData() + m_headSize, utf8, size_t(size)) == 0;
    }

private:
    QByteArray m_bytes;
    int m_size = 0;
    int m_headSize = 0;
};

#endif // CBORKEY_H
