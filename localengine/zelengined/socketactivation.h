#ifndef KORVANE_SOCKETACTIVATION_H
#define KORVANE_SOCKETACTIVATION_H

#include <QString>

namespace Korvane {

/*!
    \class Korvane::SocketActivation
    \internal
    \brief The listening socket that systemd passes to a socket-activated zelengined.

    systemd's protocol: LISTEN_PID names this process, LISTEN_FDS counts the descriptors passed
    from 3 on. The engine takes the first, which must be a listening local stream socket.
*/
class SocketActivation
{
public:
    /*!
        Returns the descriptor passed to this process, or -1 when none was; the LISTEN_
        variables are removed either way, so that no child takes them for its own. Returns -2
        and sets \a error when a descriptor was passed that is not a listening local socket.
    */
    static int takeListeningSocket(QString *error);
};

} // namespace Korvane

#endif // KORVANE_SOCKETACTIVATION_H
