#include <korvane/sessionstate.h>

#include <QDebug>

namespace Korvane {

class SessionStatePrivate : public QSharedData
{
public:
    virtual ~SessionStatePrivate() = default;

    int state = Session::Disconnected;
    int stateError = Session::NoError;
};

SessionState::SessionState()
    : d(new SessionStatePrivate)
{
}

SessionState::SessionState(const SessionState &other) = default;
SessionState &SessionState::operator=(const SessionState &other) = default;
SessionState::~SessionState() = default;

Session::State SessionState::state() const
{
    return static_cast<Session::State>(d->state);
}

Session::StateError SessionState::stateError() const
{
    return static_cast<Session::StateError>(d->stateError);
}

void SessionState::setState(Session::State state)
{
    d->state = state;
}

void SessionState::setStateError(Session::StateError error)
{
    d->stateError = error;
}

bool SessionState::operator==(const SessionState &other)
{
    return d->state == other.d->state && d->stateError == other.d->stateError;
}

QDebug operator<<(QDebug debug, const SessionState &state)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "SessionState(state=" << int(state.state())
                    << ", stateError=" << int(state.stateError()) << ')';
    return debug;
}

} // namespace Korvane
