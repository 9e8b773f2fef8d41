#ifndef KORVANE_SESSIONSTATE_H
#define KORVANE_SESSIONSTATE_H

#include <korvane/korvane_export.h>
#include <korvane/session.h>

#include <QMetaType>
#include <QSharedDataPointer>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Korvane {

class SessionStatePrivate;

/*!
    \class Korvane::SessionState
    \brief The state of a Session's link to the engine, with the reason that goes with it.

    Session::state() returns the current state, and Session::stateChanged() carries every
    change. A new value is Session::Disconnected with Session::NoError.
*/
class KORVANE_EXPORT SessionState
{
public:
    /*! Constructs a state of Session::Disconnected with Session::NoError. */
    SessionState();
    /*! Constructs a copy of \a other that shares its data. */
    SessionState(const SessionState &other);
    /*! Makes this value share the data of \a other and returns it. */
    SessionState &operator=(const SessionState &other);
    /*! Destroys the value. */
    virtual ~SessionState();

    /*! Returns the state of the link; Session::Disconnected for a new value. */
    Session::State state() const;
    /*! Returns the reason for the state; Session::NoError for a new value. */
    Session::StateError stateError() const;
    /*! Sets the state to \a state. */
    void setState(Session::State state);
    /*! Sets the reason to \a error. */
    void setStateError(Session::StateError error);

    /*! Returns true when both the state and the reason equal those of \a other. */
    bool operator==(const SessionState &other);

private:
    QSharedDataPointer<SessionStatePrivate> d;
};

/*! Writes \a state to \a debug in one line, as \c{SessionState(state=1, stateError=0)}. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const SessionState &state);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::SessionState)

#endif // KORVANE_SESSIONSTATE_H
