#include <korvane/sessionstate.h>

#include <QDebug>
#include <QMetaEnum>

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
    // Names where the value has one, the number otherwise.
    const auto name = [](auto value) {
        const char *key = QMetaEnum::fromType<decltype(value)>().valueToKey(int(value));
        return key ? QByteArray(key) : QByteArray::number(int(value));
    };
    debug.nospace() << "SessionState(state=" << name(state.state()).constData()
                    << ", stateError=" << name(state.stateError()).constData() << ')';
    return debug;
}

} // namespace Korvane
