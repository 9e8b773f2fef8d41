#ifndef PEERCHECK_H
#define PEERCHECK_H

#include <QString>

#include <sys/types.h>

/*!
    \class PeerCheck
    \brief Decides whether the process behind a local socket may receive this application's
    requests: it must run as the same user or as root.
*/
class PeerCheck
{
public:
    /*! Returns true when a peer running as \a peerUid may serve a client running as \a ownUid. */
    static bool isTrusted(uid_t peerUid, uid_t ownUid);

    /*!
        Reads the credentials of the peer of the connected local socket \a socketDescriptor and
        checks them against \a ownUid. Returns false and sets \a reason when the peer is not
        trusted or its credentials cannot be read.
    */
    static bool check(qintptr socketDescriptor, uid_t ownUid, QString *reason);
    /*!
        Reads the user id of the process behind the connected local socket \a socketDescriptor
        into \a uid. Returns false when the system does not tell; the engine side uses it too.
    */
    static bool peerUid(qintptr socketDescriptor, uid_t *uid);
};

#endif // PEERCHECK_H
