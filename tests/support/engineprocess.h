#ifndef KORVANE_TESTS_ENGINEPROCESS_H
#define KORVANE_TESTS_ENGINEPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

/*!
    \class EngineProcess
    \brief The zelengined program as a process of a test: registers applications, starts the
    engine and waits until it serves, stops it with a signal.

    Its standard output goes to the test's; its error channel is read while it starts. A process
    still running when the object goes is killed, so no engine outlives its test.
*/
class EngineProcess : public QProcess
{
public:
    explicit EngineProcess(QObject *parent = nullptr);
    ~EngineProcess() override;

    /*!
        Registers \a applicationIds in \a registry (empty: the default one, under the XDG
        directories); returns their certificates in the same order,
        or an empty list (with a warning saying why) when the program failed.
    */
    static QStringList addApplications(const QString &registry, const QStringList &applicationIds);

    /*!
        Starts the engine with \a arguments, writes \a input to its standard input (closed
        after it, when there is any) and waits until it says it is serving. A \a limits shell
        snippet runs before the engine in the same process, to set limits such as ulimit.
    */
    bool startServing(const QStringList &arguments, const QByteArray &input = QByteArray(),
                      const QString &limits = QString());
    /*! Sends \a signal and waits for the process to end; false when it did not. */
    bool stop(int signal);
};

#endif // KORVANE_TESTS_ENGINEPROCESS_H
