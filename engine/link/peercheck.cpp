/*
 * Asks the kernel through SO_PEERCRED which user runs the process at the other end of a connected
 * local socket. check() reads the credentials, passes the uid to isTrusted() and words a reason on
 * refusal; peerUid() just hands the uid out and leaves the judgement to its caller. Where
 * SO_PEERCRED is not defined, both return false.
 */
#include "peercheck.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#ifdef SO_PEERCRED
namespace {

bool readCredentials(qintptr socketDescriptor, struct ucred *credentials)
{
    socklen_t size = sizeof(*credentials);
    // The kernel writes the length it filled in back to size; anything but the full struct counts
    // as a failure.
    return socketDescriptor >= 0
        && ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, credentials, &size) == 0
        && size == sizeof(*credentials);
}

} // namespace
#endif

bool PeerCheck::isTrusted(uid_t peerUid, uid_t ownUid)
{
    // For a client that is root itself both tests come to the same, so only a root peer passes.
    return peerUid == ownUid || peerUid == 0;
}

bool PeerCheck::peerUid(qintptr socketDescriptor, uid_t *uid)
{
#ifdef SO_PEERCRED
    struct ucred credentials = {};
    if (!readCredentials(socketDescriptor, &credentials))
        return false;
    *uid = credentials.uid;
    return true;
#else
    Q_UNUSED(socketDescriptor)
    Q_UNUSED(uid)
    return false;
#endif
}

bool PeerCheck::check(qintptr socketDescriptor, uid_t ownUid, QString *reason)
{
#ifdef SO_PEERCRED
    struct ucred credentials = {};
    if (!readCredentials(socketDescriptor, &credentials)) {
        *reason = QStringLiteral("cannot read the credentials of the engine process: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!isTrusted(credentials.uid, ownUid)) {
        *reason = QStringLiteral("the engine process (pid %1) runs as user %2, neither this user "
                                 "(%3) nor root")
                      .arg(credentials.pid)
                      .arg(credentials.uid)
                      .arg(ownUid);
        return false;
    }
    return true;
#else
    Q_UNUSED(socketDescriptor)
    Q_UNUSED(ownUid)
    // Without peer credentials nobody's identity can be proven, so nobody is trusted.
    *reason = QStringLiteral("this platform cannot check the engine process's user");
    return false;
#endif
}
