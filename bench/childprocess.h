#ifndef KORVANE_BENCH_CHILDPROCESS_H
#define KORVANE_BENCH_CHILDPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

/*!
    \class ChildProcess
    \brief Another copy of the benchmark program in one of its peer roles, the far end of a
    measurement across processes, or a broker program that a baseline runs through.

    The child announces that it serves with a line "ready", optionally followed by what the
    parent needs to reach it, answers the parent's commands with a line each, and ends when its
    standard input closes. A broker program is terminated instead.
*/
class ChildProcess
{
public:
    ChildProcess();
    /*! Ends the child: closes its input (terminates a broker), waits a moment, then kills it. */
    ~ChildProcess();

    /*!
        Starts the child with \a arguments and \a environment, writes \a input to its standard
        input, and waits for its ready line. Returns false when it did not get ready; then
        errorString() says why. \a readyInfo receives what followed "ready".
    */
    bool start(const QStringList &arguments, const QProcessEnvironment &environment,
               const QByteArray &input = QByteArray(), QString *readyInfo = nullptr);

    /*!
        Starts the broker \a program with \a arguments; when \a firstLine is given, waits for the
        first line it prints and returns it there.
    */
    bool startProgram(const QString &program, const QStringList &arguments, QString *firstLine = nullptr);

    /*! Sends the child the command \a command and returns its answer, empty when none came. */
    QString ask(const QByteArray &command);

    /*! Returns why start() failed. */
    QString errorString() const { return m_error; }

    /*! Returns the child's process id, 0 when it does not run. */
    qint64 processId() const { return m_process.processId(); }

private:
    bool readLine(QString *line);

    QProcess m_process;
    QString m_error;
    bool m_external = false;
};

#endif // KORVANE_BENCH_CHILDPROCESS_H
