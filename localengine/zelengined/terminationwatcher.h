#ifndef KORVANE_TERMINATIONWATCHER_H
#define KORVANE_TERMINATIONWATCHER_H

#include <QObject>

class QSocketNotifier;

namespace Korvane {

/*!
    \class Korvane::TerminationWatcher
    \internal
    \brief Turns SIGTERM and SIGINT, and SIGHUP, into Qt signals, delivered by the event loop.

    The signal handler only writes the signal's number to a pipe; a QSocketNotifier on the
    other end emits terminationRequested() or reloadRequested(), so everything the program does
    for a signal runs outside the handler.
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
    /*! SIGHUP arrived. */
    void reloadRequested();

private:
    static void handleSignal(int signal);
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Korvane

#endif // KORVANE_TERMINATIONWATCHER_H
