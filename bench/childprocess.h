#ifndef KORVANE_BENCH_CHILDPROCESS_H
#define KORVANE_BENCH_CHILDPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

/*!
    \class ChildProcess
    \brief Another copy of the benchmark program in one of its peer roles, the far end of a
    measurement across processes.

    The child announces that it serves with a line "ready", optionally followed by what the
    parent needs to reach it, and ends when its standard input closes.
*/
class ChildProcess
{
public:
    ChildProcess();
    /*! Ends the child: closes its input, waits a moment, then kills it. */
    ~ChildProcess();

    /*!
        Starts the child with \a arguments and \a environment, writes \a input to its standard
        input, and waits for its ready line. Returns false when it did not get ready; then
        errorString() says why. \a readyInfo receives what followed "ready".
    */
    bool start(const QStringList &arguments, const QProcessEnvironment &environment,
               const QByteArray &input = QByteArray(), QString *readyInfo = nullptr);

    /*! Returns why start() failed. */
    QString errorString() const { return m_error; }

private:
    QProcess m_process;
    QString m_error;
};

#endif // KORVANE_BENCH_CHILDPROCESS_H
