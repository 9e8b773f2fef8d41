#ifndef KORVANE_BENCH_DBUSECHOOBJECT_H
#define KORVANE_BENCH_DBUSECHOOBJECT_H

#include <QByteArray>
#include <QObject>

/*!
    \class DBusEchoObject
    \brief The object that the QtDBus baseline calls: ping() answers with a reply of a fixed
    size, as the engine answers a request.
*/
class DBusEchoObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.korvane.Bench")

public:
    /*! Constructs an object whose replies hold \a replySize bytes. */
    explicit DBusEchoObject(int replySize, QObject *parent = nullptr);

public Q_SLOTS:
    /*! Returns the reply to \a request. */
    QByteArray ping(const QByteArray &request);

private:
    QByteArray m_reply;
};

#endif // KORVANE_BENCH_DBUSECHOOBJECT_H
