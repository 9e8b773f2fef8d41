/*
 * Moves signal handling out of the handler by way of a non-blocking pipe. The constructor opens
 * the pipe, installs the handlers and then attaches a notifier; handleSignal() writes to one end
 * and readPipe() drains the other from the event loop. The pipe is shared at file scope, which is
 * why two watchers cannot exist at once.
 */
#include "terminationwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Korvane {

namespace {

// At file scope because the static handler has no object to reach; -1 means that no pipe is open.
int pipeEnds[2] = {-1, -1};

} // namespace

TerminationWatcher::TerminationWatcher(QObject *parent)
    : QObject(parent)
{
    // Non-blocking on both ends: the handler must not hang on a full pipe, and readPipe() relies
    // on read() failing once the pipe is empty.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = &TerminationWatcher::handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatcher::readPipe);
}

TerminationWatcher::~TerminationWatcher()
{
    // The default actions return before the pipe closes, so no handler writes to a descriptor
    // number that is closed or reused.
    if (m_notifier) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        pipeEnds[0] = pipeEnds[1] = -1;
    }
}

void TerminationWatcher::handleSignal(int signal)
{
    // Only async-signal-safe calls here; errno belongs to whatever code was interrupted.
    const int savedErrno = errno;
    const char byte = char(signal);
    if (pipeEnds[1] >= 0) {
        // A full pipe already holds a request; losing this byte changes nothing.
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    }
    errno = savedErrno;
}

void TerminationWatcher::readPipe()
{
    char buffer[16];
    bool terminate = false;
    bool reload = false;
    ssize_t n;
    // Draining everything merges repeats: three SIGHUPs waiting in the pipe cause one reload.
    while ((n = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            (buffer[i] == char(SIGHUP) ? reload : terminate) = true;
    }
    // A reload is pointless when the process is about to stop, so termination wins if both
    // arrived.
    if (reload && !terminate)
        Q_EMIT reloadRequested();
    if (terminate)
        Q_EMIT terminationRequested();
}

} // namespace Korvane
