#ifndef KORVANE_TESTS_APPLICATIONSESSION_H
#define KORVANE_TESTS_APPLICATIONSESSION_H

#include <korvane/session.h>
#include <korvane/sessionstate.h>

#include <QList>
#include <QString>

#include <memory>

/*!
    \class ApplicationSession
    \brief An application of a test: its Session, which answers the engine's question for a
    certificate with \a certificate, and every state the Session reported.

    Tests derive from it to keep what else the Session's signals bring.
*/
class ApplicationSession
{
public:
    explicit ApplicationSession(const QString &certificate);
    virtual ~ApplicationSession();

    /*!
        Registers and waits at most \a timeoutMs for the engine's answer; returns whether it
        was Connected.
    */
    bool registerAndWait(int timeoutMs = 5000);

    QString certificate;          //!< the answer to the next question; a test may renew it
    int certificateQuestions = 0; //!< how often the engine asked
    std::unique_ptr<Korvane::Session> session;
    QList<Korvane::SessionState> states;
};

#endif // KORVANE_TESTS_APPLICATIONSESSION_H
