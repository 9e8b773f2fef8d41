#ifndef SOCKETOUTPUT_H
#define SOCKETOUTPUT_H

#include <QByteArray>

class QLocalSocket;

/*!
    \class SocketOutput
    \brief The output of one local socket: frames are appended to one reused buffer and
    written together by flush(), straight to the socket's descriptor while the socket itself
    holds nothing unsent.

    A QLocalSocket buffers every write, turns its write notifier on and, once flush() wrote the
    bytes, off again. Each turn adds or removes a descriptor from the event loop's poll set and
    so wakes the loop through its wake-up descriptor: two write() calls, a read() and an extra
    poll() for every flush. Written directly (send(2) with MSG_NOSIGNAL and MSG_DONTWAIT, so
    neither SIGPIPE nor a wait), a flush costs one system call. What the kernel does not take
    at once goes to the socket, which writes it when the peer reads and reports errors as
    usual; from then on everything goes through the socket until it has written it all, so the
    order of the bytes is kept.
*/
class SocketOutput
{
public:
    /*! Constructs the output of no socket yet. */
    SocketOutput();
    ~SocketOutput();
    SocketOutput(const SocketOutput &) = delete;
    SocketOutput &operator=(const SocketOutput &) = delete;

    /*! Writes to \a socket from now on; what the buffer held is dropped. */
    void setSocket(QLocalSocket *socket);

    /*! Returns the buffer that frames are appended to, written by the next flush(). */
    QByteArray *buffer() { return &m_buffer; }

    /*! Returns the bytes not yet written: those in the buffer and those the socket holds. */
    qint64 unsent() const;

    /*! Returns whether the socket holds bytes it has not written yet (the buffer aside). */
    bool socketHoldsBytes() const;

    /*!
        Marks what the buffer holds now as secret (a certificate): it is overwritten once
        written or dropped.
    */
    void markSecret() { m_secret = true; }

    /*!
        Writes the buffer out and asks the socket to write what it holds; returns the number of
        bytes that went straight to the kernel.
    */
    qint64 flush();

    /*! Drops what the buffer holds. */
    void clear();

private:
    void emptyBuffer();

    QLocalSocket *m_socket = nullptr;
    QByteArray m_buffer;
    bool m_secret = false;
};

#endif // SOCKETOUTPUT_H
