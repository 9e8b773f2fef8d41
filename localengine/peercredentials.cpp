#include "peercredentials.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace Korvane {

bool PeerCredentials::peerUserId(qintptr descriptor, uint *userId)
{
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (descriptor < 0
        || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials)) {
        return false;
    }
    *userId = credentials.uid;
    return true;
}

uint PeerCredentials::ownUserId()
{
    return ::geteuid();
}

bool PeerCredentials::isAccepted(uint peerUserId, uint ownUserId)
{
    // The engine acts for one user; even root is a different user and is turned away.
    return peerUserId == ownUserId;
}

} // namespace Korvane
