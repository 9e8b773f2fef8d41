#ifndef KORVANE_TERMINATIONWATCHER_H
#define KORVANE_TERMINATIONWATCHER_H

#include <QObject>

class QSocketNotifier;

namespace Korvane {

/*!
    \class Korvane::TerminationWatcher
    \internal
    \brief Turns SIGTERM and SIGINT into a Qt signal, delivered by the event loop.

    The signal handler only writes a byte to a pipe; a QSocketNotifier on the other end emits
    terminationRequested(), so everything the program does on termination runs outside the
    handler.
*/
class TerminationWatcher : public QObject
{
    Q_OBJECT

public:
    /*! Installs the handlers; there is one watcher per process. */
    explicit TerminationWatcher(QObject *parent = nullptr);
    ~TerminationWatcher() override;

    /*! Returns whether the pipe and the handlers are in place. */
    bool isValid() const { return m_notifier != nullptr; }

Q_SIGNALS:
    /*! SIGTERM or SIGINT arrived. */
    void terminationRequested();

private:
    static void handleSignal(int signal);
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Korvane

#endif // KORVANE_TERMINATIONWATCHER_H
