#ifndef KORVANE_BENCH_DBUSECHOSERVER_H
#define KORVANE_BENCH_DBUSECHOSERVER_H

#include "dbusechoobject.h"

#include <QList>
#include <QObject>
#include <QString>

class QDBusConnection;
class QDBusServer;

/*!
    \class DBusEchoServer
    \brief The far end of the QtDBus baselines: application B, offering a DBusEchoObject either
    on a bus (through a dbus-daemon) or on every connection of a peer-to-peer QDBusServer.
*/
class DBusEchoServer : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a server whose replies hold \a replySize bytes. */
    explicit DBusEchoServer(int replySize, QObject *parent = nullptr);
    ~DBusEchoServer() override;

    /*! Listens in the directory \a directory; returns false when that fails. */
    bool listen(const QString &directory);

    /*!
        Connects to the bus at \a address and offers the object there under the service name
        \a service; returns false when that fails.
    */
    bool serveOnBus(const QString &address, const QString &service);

    /*! Returns the address that clients pass to QDBusConnection::connectToPeer(). */
    QString address() const;

private:
    void accept(const QDBusConnection &connection);

    QDBusServer *m_server = nullptr;
    DBusEchoObject m_object;
    QList<QString> m_connectionNames;
    QString m_busName;
};

#endif // KORVANE_BENCH_DBUSECHOSERVER_H
