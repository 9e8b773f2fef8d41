#ifndef KORVANE_TOOLS_CLIENT_H
#define KORVANE_TOOLS_CLIENT_H

#include "exitstatus.h"
#include "output.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class EventPrinter;

namespace Korvane {
class Acknowledgement;
class RequestId;
class Session;
class SessionState;
}

/*!
    \class Client
    \brief One run of the command: a Session registered with the application's certificate,
    the bounded waits for the engine's answers, and the exit status.

    A command starts its requests once the registration is through and ends the run with
    finish() or fail(). Every wait for an answer is bounded by the time-out given to the
    constructor; when it passes, the run ends with ExitStatus::Timeout.
*/
class Client : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a client that registers with \a certificate and waits \a timeoutMs per answer. */
    Client(const QString &certificate, int timeoutMs, const Output &output, QObject *parent = nullptr);
    ~Client() override;

    /*! Returns the session. */
    Korvane::Session *session() const { return m_session.get(); }
    /*! Returns the output. */
    const Output &output() const { return m_output; }
    /*! Returns the printer of the messages, receipts and subscription changes that arrive. */
    EventPrinter *events() const { return m_events.get(); }

    /*!
        Registers, calls \a registered once the engine has accepted the certificate, and runs
        the event loop until the run ends. Returns the exit status.
    */
    int run(const std::function<void()> &registered);

    /*! Starts the bounded wait for \a what, such as "the account information". */
    void await(const QString &what);
    /*! Ends the bounded wait; the run goes on until finish(). */
    void stopWaiting();

    /*!
        Returns true when \a ack reports success. Otherwise reports the failure of \a what
        (with \a result in JSON) and ends the run with RequestFailed, or Timeout for a request
        the engine gave up on, and returns false.
    */
    bool check(const Korvane::Acknowledgement &ack, const QString &what, const QJsonObject &result = {});
    /*!
        Words failures with \a reader where it knows them: what a refusal means, in place of the
        error's catalogue names.
    */
    void setRefusalReader(const std::function<QString(const Korvane::Acknowledgement &)> &reader)
    {
        m_refusalReader = reader;
    }
    /*!
        Returns true when \a id was issued. Otherwise reports that the library refused
        \a what and ends the run with RequestFailed.
    */
    bool check(const Korvane::RequestId &id, const QString &what);

    /*!
        Ends the run with \a status after reporting \a text as a failure (Output::failed()),
        with \a details in JSON; without details the error is named after the status.
    */
    void fail(ExitStatus status, const QString &text, const QJsonObject &details = {});

    /*! The name of the failure that ends a run with \a status, for a JSON "failed" event. */
    static QString errorName(ExitStatus status);
    /*! Ends the run with \a status; later calls change nothing. */
    void finish(ExitStatus status);
    /*! Returns whether the run has ended; commands ignore what arrives afterwards. */
    bool isFinished() const { return m_finished; }

    /*! Sets the status of a run ended by SIGINT or SIGTERM; a listener ends successfully. */
    void setInterruptedStatus(ExitStatus status) { m_interruptedStatus = status; }

private:
    void stateChanged(const Korvane::SessionState &state);
    void timedOut();

    std::unique_ptr<Korvane::Session> m_session;
    std::unique_ptr<EventPrinter> m_events;
    std::function<QString(const Korvane::Acknowledgement &)> m_refusalReader;
    QString m_certificate;
    int m_timeoutMs;
    Output m_output;
    QTimer m_timer;
    QString m_waitingFor;
    QEventLoop m_loop;
    std::function<void()> m_registered;
    bool m_isRegistered = false;
    bool m_finished = false;
    ExitStatus m_status = ExitStatus::Success;
    ExitStatus m_interruptedStatus = ExitStatus::Interrupted;
};

#endif // KORVANE_TOOLS_CLIENT_H
