/*
 * Sends buffered frames to a local socket, first by direct send() calls and then, for what is
 * left, through the QLocalSocket. A flush, a change of socket, clear() and destruction all end in
 * emptyBuffer(), which overwrites the content first if it was marked secret. The socket is only
 * pointed to and never deleted here.
 */
#include "socketoutput.h"

#include "reusedbuffer.h"
#include "securewipe.h"

#include <QLocalSocket>

#include <cerrno>

#include <sys/socket.h>

SocketOutput::SocketOutput()
{
    ReusedBuffer::reset(m_buffer);
}

SocketOutput::~SocketOutput()
{
    clear();
}

void SocketOutput::setSocket(QLocalSocket *socket)
{
    clear();
    m_socket = socket;
}

qint64 SocketOutput::unsent() const
{
    return m_buffer.size() + (m_socket ? m_socket->bytesToWrite() : 0);
}

bool SocketOutput::socketHoldsBytes() const
{
    return m_socket && m_socket->bytesToWrite() > 0;
}

qint64 SocketOutput::flush()
{
    if (!m_socket)
        return 0;
    const qint64 size = m_buffer.size();
    qint64 done = 0;
    if (size > 0 && m_socket->bytesToWrite() == 0 && m_socket->state() == QLocalSocket::ConnectedState) {
        const int descriptor = int(m_socket->socketDescriptor());
        while (descriptor >= 0 && done < size) {
            const ssize_t written = ::send(descriptor, m_buffer.constData() + done, size_t(size - done),
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0)
                done += written;
            else if (written < 0 && errno == EINTR)
                continue;
            else
                break; // full (the socket takes the rest) or failed (the socket reports it)
        }
    }
    // If the kernel took 600 of 1000 bytes, the socket is handed the last 400; if the direct path
    // was skipped, it gets all of them.
    if (done < size)
        m_socket->write(m_buffer.constData() + done, size - done);
    if (size > 0)
        emptyBuffer();
    if (m_socket->bytesToWrite() > 0)
        m_socket->flush();
    return done;
}

void SocketOutput::clear()
{
    emptyBuffer();
}

void SocketOutput::emptyBuffer()
{
    if (m_secret) {
        // The wipe leaves a null array, so ReusedBuffer::empty() below gives it fresh room.
        SecureWipe::wipe(m_buffer);
        m_secret = false;
    }
    ReusedBuffer::empty(m_buffer);
}
