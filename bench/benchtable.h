#ifndef KORVANE_BENCH_BENCHTABLE_H
#define KORVANE_BENCH_BENCHTABLE_H

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QTextStream;

/*!
    \class BenchTable
    \brief Runs each measurement several times and prints one table of medians, with the
    ratios between figures.

    A measurement is a function that returns one sample (a time per operation, or a count); a
    negative sample marks a failed run. Every measurement runs once to warm up, then as often as
    the table's repetitions; the table keeps the median and the spread.
*/
class BenchTable
{
public:
    /*! Constructs a table whose figures are medians of \a repetitions samples. */
    explicit BenchTable(int repetitions);

    /*!
        Measures only the rows whose label contains \a text (case-insensitive), or one of its
        parts separated by "|"; the others are left out of the table. An empty \a text
        measures every row.
    */
    void setFilter(const QString &text) { m_filters = text.split(QLatin1Char('|'), Qt::SkipEmptyParts); }

    /*! Returns whether the row \a label is measured under the filter. */
    bool wants(const QString &label) const
    {
        if (m_filters.isEmpty())
            return true;
        for (const QString &filter : m_filters) {
            if (label.contains(filter, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    /*! Starts a new section headed \a title. */
    void section(const QString &title);

    /*!
        Samples \a sample and records the median under \a key, printed as \a label in \a unit.
        A unit of "us" or "ns" also gets a rate per second.
    */
    void measure(const QString &key, const QString &label, const QString &unit,
                 const std::function<double()> &sample);

    /*! Records a figure \a value, measured once, under \a key, printed as \a label in \a unit. */
    void record(const QString &key, const QString &label, const QString &unit, double value);

    /*! Records a row \a label that could not be measured, giving \a reason. */
    void skip(const QString &label, const QString &reason);

    /*! Records the ratio of the figures \a numerator and \a denominator as \a label. */
    void ratio(const QString &label, const QString &numerator, const QString &denominator);
    /*! Records the ratio of the sums of the figures \a numerators and \a denominators. */
    void ratio(const QString &label, const QStringList &numerators, const QStringList &denominators);

    /*! Returns the median recorded under \a key, or a negative number. */
    double median(const QString &key) const;

    /*! Prints the table. */
    void print(QTextStream &out) const;

    /*! Returns whether a measurement failed or could not run. */
    bool hasFailures() const;

    /*! Returns the number of repetitions. */
    int repetitions() const { return m_repetitions; }

private:
    struct Row {
        enum Kind { Section, Figure, Ratio, Skipped } kind = Figure;
        QString label;
        QString unit;
        double median = -1;
        double minimum = -1;
        double maximum = -1;
        QString note;
    };

    int m_repetitions;
    QStringList m_filters;
    QList<Row> m_rows;
    QHash<QString, double> m_medians;
};

#endif // KORVANE_BENCH_BENCHTABLE_H
