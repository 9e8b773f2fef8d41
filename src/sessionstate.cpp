/*
 * Holds a session's state together with the error that explains it, as an implicitly shared value,
 * and turns both into text. errorString() gives translated wording for users, while the debug
 * operator prints enumerator names for logs. Both accept numbers that have no enumerator.
 */
#include <korvane/sessionstate.h>

#include <QCoreApplication>
#include <QDebug>
#include <QMetaEnum>

namespace Korvane {

class SessionStatePrivate : public QSharedData
{
public:
    virtual ~SessionStatePrivate() = default;

    // A new value reads as disconnected without an error. The fields are plain integers, and the
    // getters cast them back to the enums.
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

QString SessionState::errorString() const
{
    const char *text = nullptr;
    // The switch runs on an integer, so the compiler does not warn about an enumerator without a
    // case; a new error reads "Unknown error" until it gets one here.
    switch (d->stateError) {
    case Session::NoError:
        // The macro only marks the text for the translation tools and leaves it unchanged; the
        // lookup happens once, at the end. Its context must equal the one given to translate()
        // there, or the translation is not found.
        text = QT_TRANSLATE_NOOP("Korvane::SessionState", "No error");
        break;
    case Session::EngineNotReachable:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState",
                                 "The engine cannot be reached: it is not running, or the link to it went down");
        break;
    case Session::ConnectionError2:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState", "The engine stopped");
        break;
    case Session::ConnectionError3:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState",
                                 "The certificate is unknown or missing, or the application is not registered");
        break;
    case Session::ConnectionError4:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState", "The engine ended the connection (engine error 4)");
        break;
    case Session::ConnectionError5:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState", "The certificate the engine asked for was not given in time");
        break;
    case Session::ConnectionError6:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState", "The application's registration was ended on its own request");
        break;
    // The number in the text is the engine's and not the enumerator's: ConnectionError7 stands for
    // engine error 8, and ConnectionError9 for 18.
    case Session::ConnectionError7:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState", "The engine ended the connection (engine error 8)");
        break;
    case Session::ConnectionError9:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState", "The engine ended the connection (engine error 18)");
        break;
    case Session::ConnectionError10:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState",
                                 "Another session registered as the same application and replaced this one");
        break;
    default:
        text = QT_TRANSLATE_NOOP("Korvane::SessionState", "Unknown error");
        break;
    }
    return QCoreApplication::translate("Korvane::SessionState", text);
}

// Both parts count: Disconnected with NoError differs from Disconnected with EngineNotReachable.
bool SessionState::operator==(const SessionState &other)
{
    return d->state == other.d->state && d->stateError == other.d->stateError;
}

QDebug operator<<(QDebug debug, const SessionState &state)
{
    QDebugStateSaver saver(debug);
    // Names where the value has one, the number otherwise.
    const auto name = [](auto value) {
        // valueToKey() returns null for a number without an enumerator, so such a value prints as
        // its digits.
        const char *key = QMetaEnum::fromType<decltype(value)>().valueToKey(int(value));
        return key ? QByteArray(key) : QByteArray::number(int(value));
    };
    // The byte arrays returned by name() live until the end of this statement, so their
    // constData() pointers hold while they are streamed.
    debug.nospace() << "SessionState(state=" << name(state.state()).constData()
                    << ", stateError=" << name(state.stateError()).constData() << ')';
    return debug;
}

} // namespace Korvane
