/*
 * Decides whether this process was given a socket to serve. takeListeningSocket() reads the
 * variables, removes them, and matches the pid before it looks at the count. The one descriptor
 * accepted is then probed by isListeningLocalStream(), so a wrongly configured unit is reported
 * here and not when the engine first uses the socket.
 */
#include "socketactivation.h"

#include <QByteArray>

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace Korvane {

namespace {

constexpr int FirstPassedDescriptor = 3; // SD_LISTEN_FDS_START

bool isListeningLocalStream(int fd)
{
    int type = 0;
    int listening = 0;
    socklen_t length = sizeof(type);
    // A failing query counts as no, which also covers a descriptor that is closed or not a socket.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    // getsockopt() writes the length back, so it is set afresh before each call.
    length = sizeof(listening);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return false;
    sockaddr_storage address = {};
    length = sizeof(address);
    return ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 && address.ss_family == AF_UNIX;
}

} // namespace

int SocketActivation::takeListeningSocket(QString *error)
{
    const QByteArray pid = qgetenv("LISTEN_PID");
    const QByteArray count = qgetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    bool ok = false;
    if (pid.isEmpty() || pid.toLongLong(&ok) != ::getpid() || !ok)
        return -1; // meant for another process, or no activation at all
    // LISTEN_FDS of "0", "x" or nothing gives -1, "1" goes on to the probe, and "2" is an error.
    const int descriptors = count.toInt(&ok);
    if (!ok || descriptors < 1)
        return -1;
    if (descriptors > 1) {
        *error = QStringLiteral("systemd passed %1 sockets; the engine serves exactly one (one ListenStream=)")
                     .arg(descriptors);
        return -2;
    }
    if (!isListeningLocalStream(FirstPassedDescriptor)) {
        *error = QStringLiteral("the descriptor systemd passed (3) is not a listening local stream socket");
        return -2;
    }
    return FirstPassedDescriptor;
}

} // namespace Korvane
