#ifndef KORVANE_BENCH_SCALEBENCH_H
#define KORVANE_BENCH_SCALEBENCH_H

#include <QProcessEnvironment>
#include <QString>

#include <functional>

class BenchTable;
class ChildProcess;

/*!
    \class ScaleBench
    \brief The series that show how costs grow with the work (korvane-bench --scale): fan-out
    to 1 to 1000 subscribers beside mosquitto and dbus-daemon, subscribe cost, backlog and the
    engine's memory after it, 4,096 channels, and a request round trip with up to 1024
    applications connected. Each series ends with its growth ratio, largest over smallest.
*/
class ScaleBench
{
public:
    /*! How the benchmark starts its brokers: a child, the directory, and what the broker gives back. */
    using Starter = std::function<bool(ChildProcess &, const QString &, QString *)>;

    /*!
        Prepares the series for \a table; children go to \a directory with \a environment.
        \a startMosquitto and \a startBus start the peers' brokers; \a quick makes every
        series short, to check that it runs.
    */
    ScaleBench(BenchTable &table, const QString &directory, const QProcessEnvironment &environment,
               Starter startMosquitto, Starter startBus, bool quick);

    /*! Measures every series. */
    void run();

private:
    void measureMosquittoFanOut();
    void measureDBusFanOut();

    BenchTable &m_table;
    QString m_directory;
    QProcessEnvironment m_environment;
    Starter m_startMosquitto;
    Starter m_startBus;
    bool m_quick;
};

#endif // KORVANE_BENCH_SCALEBENCH_H
