#ifndef KORVANE_SESSIONSTATE_H
#define KORVANE_SESSIONSTATE_H

#include <korvane/korvane_export.h>
#include <korvane/session.h>

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Korvane {

class SessionStatePrivate;

/*!
    \class Korvane::SessionState
    \brief The state of a Session's link to the engine, with the reason that goes with it.

    Session::state() returns the current state, and Session::stateChanged() carries every
    change. A new value is Session::Disconnected with Session::NoError. errorString() puts the
    reason into words for a user:

    | stateError() | errorString() |
    |---|---|
    | NoError | No error |
    | EngineNotReachable | The engine cannot be reached: it is not running, or the link to it went down |
    | ConnectionError2 | The engine stopped |
    | ConnectionError3 | The certificate is unknown or missing, or the application is not registered |
    | ConnectionError4 | The engine ended the connection (engine error 4) |
    | ConnectionError5 | The certificate the engine asked for was not given in time |
    | ConnectionError6 | The application's registration was ended on its own request |
    | ConnectionError7 | The engine ended the connection (engine error 8) |
    | ConnectionError9 | The engine ended the connection (engine error 18) |
    | ConnectionError10 | Another session registered as the same application and replaced this one |
    | any other value | Unknown error |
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

    /*! Returns the state of the link; a default-constructed value says Session::Disconnected. */
    Session::State state() const;
    /*! Returns why the link is in that state; Session::NoError until one is set. */
    Session::StateError stateError() const;
    /*! Sets the state to \a state. */
    void setState(Session::State state);
    /*! Sets the reason to \a error. */
    void setStateError(Session::StateError error);

    /*!
        Returns stateError() in words for a user; the class description lists the text of each
        reason. The enumerator names stay what a program tests; this text is for people and may
        change between versions.
        \sa stateError()
    */
    QString errorString() const;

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
