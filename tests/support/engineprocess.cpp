/*
 * Runs the engine program for tests, either briefly to register applications or as a server that
 * is watched until it reports serving. Startup is followed on its error channel, which therefore
 * stays readable while standard output is forwarded.
 */
#include "engineprocess.h"

#include <QDebug>
#include <QTest>

#include <csignal>

EngineProcess::EngineProcess(QObject *parent)
    : QProcess(parent)
{
    setProcessChannelMode(QProcess::ForwardedOutputChannel);
    setReadChannel(QProcess::StandardError);
}

EngineProcess::~EngineProcess()
{
    if (state() != QProcess::NotRunning)
        stop(SIGKILL);
}

QStringList EngineProcess::addApplications(const QString &registry, const QStringList &applicationIds)
{
    QStringList arguments;
    if (!registry.isEmpty())
        arguments << QStringLiteral("--registry") << registry;
    // The option is repeated for each id: "a" and "b" give --add-application a --add-application
    // b.
    for (const QString &id : applicationIds)
        arguments << QStringLiteral("--add-application") << id;
    QProcess add;
    add.start(QStringLiteral(ZELENGINED_PATH), arguments);
    if (!add.waitForFinished(10000) || add.exitStatus() != QProcess::NormalExit || add.exitCode() != 0) {
        qWarning().noquote() << "adding applications failed:" << add.readAllStandardError();
        return {};
    }
    // Skipping empty parts drops the piece after the final newline: "x\ny\n" gives two
    // certificates, not three.
    const QStringList certificates =
        QString::fromLatin1(add.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Callers match certificates to ids by position, so a differing count makes the whole result
    // unusable.
    if (certificates.size() != applicationIds.size()) {
        qWarning() << "expected" << applicationIds.size() << "certificates, got" << certificates.size();
        return {};
    }
    return certificates;
}

bool EngineProcess::startServing(const QStringList &arguments, const QByteArray &input, const QString &limits)
{
    if (limits.isEmpty()) {
        start(QStringLiteral(ZELENGINED_PATH), arguments);
    } else {
        // After -c and the script, bash takes the program path as $0 and the rest as $@, so the
        // arguments need no quoting. exec replaces the shell, which keeps the limits and makes
        // processId() the engine's own, the one stop() signals.
        start(QStringLiteral("/bin/bash"),
              QStringList{QStringLiteral("-c"), limits + QStringLiteral("; exec \"$0\" \"$@\""),
                          QStringLiteral(ZELENGINED_PATH)}
                  + arguments);
    }
    if (!waitForStarted(5000))
        return false;
    if (!input.isEmpty()) {
        write(input);
        // The engine sees the end of its input once the written bytes are through. Without input
        // the channel stays open.
        closeWriteChannel();
    }
    // Lines before it (the link to a server, say) are the engine's to write.
    QByteArray errors;
    const bool serving = QTest::qWaitFor(
        [&] {
            // Output is collected over all reads, because the word may arrive split between two of
            // them. An early exit ends the wait too, so the text is checked again afterwards.
            errors += readAllStandardError();
            return errors.contains("serving") || state() == QProcess::NotRunning;
        },
        10000);
    if (serving && errors.contains("serving"))
        return true;
    qWarning().noquote() << "the engine did not serve:" << errors;
    return false;
}

bool EngineProcess::stop(int signal)
{
    // processId() is 0 once it ended, and kill(0) would signal the test's own process group.
    if (state() == QProcess::NotRunning)
        return true;
    ::kill(pid_t(processId()), signal);
    return waitForFinished(10000);
}
