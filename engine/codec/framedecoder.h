#ifndef FRAMEDECODER_H
#define FRAMEDECODER_H

#include "xmppbasemessage.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class QIODevice;

#include <memory>

/*!
    \class FrameDecoder
    \brief Cuts a byte stream into frames and decodes each into its message object.

    Feed it bytes as they arrive with feed(), or let it read what a device holds with
    readFrom(), then call takeMessage() until it returns null. Frames are decoded in place in
    the buffer, never copied out; texts that repeat from one frame to the next (identifiers,
    addresses) are shared with the earlier frame's rather than allocated again.

    Room the decoder gives back (a grown buffer read by receive(), a large one emptied, a reset
    or refused stream) is overwritten first; wipe() does it on demand, for a frame that carried
    a secret.

    A frame split across any number of feeds decodes once, whole; several frames in one feed
    come out one by one. The first malformed frame stops the decoder for good: hasError() turns
    true, errorString() says why and everything buffered is dropped. A length prefix over the
    limit is refused as soon as its four bytes are in, before anything is buffered for it.
*/
class FrameDecoder
{
public:
    /*! Constructs a decoder with an empty buffer. */
    FrameDecoder();
    ~FrameDecoder();

    /*! Appends \a bytes to the stream; ignored once the decoder has refused the stream. */
    void feed(const QByteArray &bytes);
    /*! Appends \a size bytes at \a data to the stream; ignored once it was refused. */
    void feed(const char *data, qint64 size);

    /*!
        Reads everything \a device holds into the buffer, at most \a maximum bytes (all when
        negative), and returns the number read; nothing once the decoder has refused the stream.
    */
    qint64 readFrom(QIODevice *device, qint64 maximum = -1);
    /*!
        Reads at most \a maximum bytes that the connected socket \a descriptor holds, without
        waiting, straight into the buffer: no other buffer sees them. Returns the number read,
        0 when there was nothing, and -1 when the peer closed the stream or it failed.
    */
    qint64 receive(int descriptor, qint64 maximum);
    /*!
        Overwrites every byte of the buffer's room that does not belong to a frame still to be
        taken, and forgets the texts kept for sharing with the next frame: for a stream that
        carried a secret.
    */
    void wipe();

    /*!
        Returns the next whole message, or null when the buffer holds no whole frame or the
        stream was refused (see hasError()).
    */
    std::unique_ptr<XmppBaseMessage> takeMessage();

    /*! Returns true once a frame was refused. */
    bool hasError() const;
    /*! Returns the reason the stream was refused, or an empty string. */
    QString errorString() const;

    /*! Returns the number of buffered bytes that do not yet make a whole frame. */
    qint64 bufferedBytes() const;

    /*! Drops everything buffered and any refusal, as for a new stream. */
    void reset();

private:
    void refuse(const QString &reason);
    void compact();
    void wipeRoom(int from);

    QByteArray m_buffer;
    QVector<QString> m_recent; // per field, its text in the last frame that had it
    QVector<qint8> m_following; // per field, the key that came after it in the last frame
    int m_offset = 0; // start of the first unread frame in m_buffer
    QString m_error;
};

#endif // FRAMEDECODER_H
