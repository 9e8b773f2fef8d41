#ifndef ENGINESOCKET_H
#define ENGINESOCKET_H

#include <QString>

/*!
    \class EngineSocket
    \brief Where the engine's local socket is: one rule for the library, the engine and the
    korvane command.

    A server name that is an absolute path is the socket itself. Any other name lives in
    $XDG_RUNTIME_DIR when that is set to an absolute path (a directory of the user's own, so
    two users never meet), else in the temporary directory. An application's library finds
    the engine through $KORVANE_ENGINE when it is set (a server name or an absolute socket
    path), else through the default server name.
*/
class EngineSocket
{
public:
    /*! Returns the engine's default server name, "ZEL_IPC_APP". */
    static QString defaultServerName();
    /*! Returns the directory of sockets named without a path: $XDG_RUNTIME_DIR or the temporary directory. */
    static QString directory();
    /*! Returns the socket path of \a serverName; an absolute path is returned as it is. */
    static QString path(const QString &serverName);
    /*! Returns the socket path an application connects to: $KORVANE_ENGINE, else the default. */
    static QString forApplication();
    /*!
        Returns a sentence saying that the socket at \a socketPath belongs to another user, or
        an empty string when it is this user's, root's, or not there.
    */
    static QString ownerProblem(const QString &socketPath);
    /*!
        Returns a sentence saying why the engine may not take \a socketPath, which no engine
        answers on: something there that is not a socket (a file, a link, a directory), or a
        socket of another user. Empty when nothing is there, or a leftover socket of this user
        that may be removed.
    */
    static QString takenProblem(const QString &socketPath);
};

#endif // ENGINESOCKET_H
