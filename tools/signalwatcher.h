#ifndef KORVANE_TOOLS_SIGNALWATCHER_H
#define KORVANE_TOOLS_SIGNALWATCHER_H

#include <QObject>

class QSocketNotifier;

/*!
    \class SignalWatcher
    \brief Turns SIGINT and SIGTERM into a Qt signal, so that the command ends through its event
    loop: the session is destroyed and its link closed as on any other exit.
*/
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

Q_SIGNALS:
    /*! SIGINT or SIGTERM arrived. */
    void interrupted();

private:
    static void handle(int signal);
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

#endif // KORVANE_TOOLS_SIGNALWATCHER_H
