#ifndef KORVANE_PEERCREDENTIALS_H
#define KORVANE_PEERCREDENTIALS_H

#include <QtGlobal>

namespace Korvane {

/*!
    \class Korvane::PeerCredentials
    \internal
    \brief Who is at the other end of a local socket, and whether the engine serves them.
*/
class PeerCredentials
{
public:
    /*!
        Reads the user id of the process connected to the socket \a descriptor into \a userId.
        Returns false when the system does not tell.
    */
    static bool peerUserId(qintptr descriptor, uint *userId);
    /*! Returns the effective user id of this process. */
    static uint ownUserId();
    /*!
        Returns whether a peer of user \a peerUserId may use an engine running as \a ownUserId:
        only the same user may, root included only when the engine itself runs as root.
    */
    static bool isAccepted(uint peerUserId, uint ownUserId);
};

} // namespace Korvane

#endif // KORVANE_PEERCREDENTIALS_H
