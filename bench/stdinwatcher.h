#ifndef KORVANE_BENCH_STDINWATCHER_H
#define KORVANE_BENCH_STDINWATCHER_H

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

/*!
    \class StdinWatcher
    \brief Reads a child's standard input: the parent's commands, one per line, and its end,
    which is how the parent ends its children.
*/
class StdinWatcher : public QObject
{
    Q_OBJECT

public:
    explicit StdinWatcher(QObject *parent = nullptr);

    /*! Reads one line from standard input, blocking; the parent writes it before anything else. */
    static QByteArray readLine();

Q_SIGNALS:
    /*! The parent wrote the command \a line (without its line feed). */
    void lineReceived(const QByteArray &line);
    /*! Standard input reached its end. */
    void closed();

private:
    void readAvailable();

    QSocketNotifier *m_notifier;
    QByteArray m_line;
};

#endif // KORVANE_BENCH_STDINWATCHER_H
