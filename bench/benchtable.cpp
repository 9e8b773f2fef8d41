/*
 * Collects benchmark results as rows in the order of the calls and prints them as one aligned
 * table. Measured and recorded figures also go into a hash of medians by key, from which ratio()
 * computes its rows at once, so the figures must be there before the ratio that uses them. A
 * negative number stands for a missing or failed value throughout, from the samples to the lookup
 * of a median.
 */
#include "benchtable.h"

#include <QTextStream>

#include <algorithm>
#include <vector>

// At least one repetition, so that measure() has a sample to take the median and the extremes
// from.
BenchTable::BenchTable(int repetitions)
    : m_repetitions(qMax(1, repetitions))
{
}

void BenchTable::section(const QString &title)
{
    Row row;
    row.kind = Row::Section;
    row.label = title;
    m_rows.append(row);
}

void BenchTable::measure(const QString &key, const QString &label, const QString &unit,
                         const std::function<double()> &sample)
{
    if (!wants(label))
        return;
    QTextStream(stderr) << "  " << label << " ..." << Qt::endl;
    Row row;
    row.label = label;
    row.unit = unit;
    // Its value is dropped, but a failure here spares the repetitions. With 5 repetitions a
    // successful measurement calls the function 6 times.
    if (sample() < 0) { // the warm-up run
        row.kind = Row::Skipped;
        row.note = QStringLiteral("failed");
        m_rows.append(row);
        return;
    }
    std::vector<double> samples;
    for (int i = 0; i < m_repetitions; ++i) {
        const double value = sample();
        // One failed repetition discards the samples before it. The key gets no median from this
        // call.
        if (value < 0) {
            row.kind = Row::Skipped;
            row.note = QStringLiteral("failed in repetition %1").arg(i + 1);
            m_rows.append(row);
            return;
        }
        samples.push_back(value);
    }
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // An even number of samples has no middle one, so the two around it are averaged: 1, 2, 4, 9
    // gives (2 + 4) / 2 = 3, while 1, 2, 9 gives 2.
    row.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    row.minimum = samples.front();
    row.maximum = samples.back();
    // A key used twice keeps both rows, but later ratios see only the newer median.
    m_medians.insert(key, row.median);
    m_rows.append(row);
}

void BenchTable::skip(const QString &label, const QString &reason)
{
    Row row;
    row.kind = Row::Skipped;
    row.label = label;
    row.note = reason;
    m_rows.append(row);
}

// Unlike measure(), this does not ask wants(), so a caller that honours the filter has to ask
// first.
void BenchTable::record(const QString &key, const QString &label, const QString &unit, double value)
{
    Row row;
    row.label = label;
    row.unit = unit;
    row.median = row.minimum = row.maximum = value;
    m_medians.insert(key, value);
    m_rows.append(row);
}

void BenchTable::ratio(const QString &label, const QString &numerator, const QString &denominator)
{
    ratio(label, QStringList{numerator}, QStringList{denominator});
}

void BenchTable::ratio(const QString &label, const QStringList &numerators, const QStringList &denominators)
{
    Row row;
    row.kind = Row::Ratio;
    row.label = label;
    // One missing figure makes the whole sum missing, since a partial sum would give a plausible
    // but wrong ratio.
    const auto sum = [this](const QStringList &keys) {
        double total = 0;
        for (const QString &key : keys) {
            const double value = median(key);
            if (value < 0)
                return -1.0;
            total += value;
        }
        return total;
    };
    const double top = sum(numerators);
    const double bottom = sum(denominators);
    // The denominator must be above zero, which rules out both a missing figure and a division by
    // zero. Numerators of 6 and 3 over a denominator of 4.5 give 2.
    if (top >= 0 && bottom > 0)
        row.median = top / bottom;
    else
        row.note = QStringLiteral("n/a");
    m_rows.append(row);
}

bool BenchTable::hasFailures() const
{
    for (const Row &row : m_rows) {
        // A row skipped with exactly this reason does not count as a failure, so the text must
        // match what callers pass to skip(). Ratios without a value have their own kind and do not
        // count either.
        if (row.kind == Row::Skipped && row.note != QLatin1String("n/a here"))
            return true;
    }
    return false;
}

double BenchTable::median(const QString &key) const
{
    return m_medians.value(key, -1);
}

// Fewer decimals as the value grows, to keep the columns narrow: 5.678 becomes 5.68, 56.78 becomes
// 56.8 and 1234.6 becomes 1235.
static QString number(double value)
{
    if (value >= 1000)
        return QString::number(value, 'f', 0);
    if (value >= 10)
        return QString::number(value, 'f', 1);
    return QString::number(value, 'f', 2);
}

void BenchTable::print(QTextStream &out) const
{
    // Rows are indented by two spaces and pad their label to two less, which keeps them in line
    // with the heading. A negative field width aligns to the left.
    const int labelWidth = 64;
    out << QStringLiteral("%1 %2  %3  %4  %5")
               .arg(QStringLiteral("figure (median of %1 runs)").arg(m_repetitions), -labelWidth)
               .arg(QStringLiteral("median"), 10)
               .arg(QStringLiteral("unit"), -8)
               .arg(QStringLiteral("min .. max"), -19)
               .arg(QStringLiteral("per second"))
        << '\n';
    for (const Row &row : m_rows) {
        switch (row.kind) {
        case Row::Section:
            out << '\n' << row.label << '\n';
            break;
        case Row::Skipped:
            out << QStringLiteral("  %1 %2").arg(row.label, -(labelWidth - 2)).arg(row.note, 10) << '\n';
            break;
        case Row::Ratio:
            out << QStringLiteral("  %1 %2  x")
                       .arg(row.label, -(labelWidth - 2))
                       .arg(row.median >= 0 ? number(row.median) : row.note, 10)
                << '\n';
            break;
        case Row::Figure: {
            QString rate;
            // Only times convert to a rate: 2.5 us gives 400000 per second, 4 ns gives 250000000.
            // Other units, and a median of zero, leave the column empty.
            if (row.median > 0 && row.unit == QLatin1String("us"))
                rate = QString::number(1e6 / row.median, 'f', 0);
            else if (row.median > 0 && row.unit == QLatin1String("ns"))
                rate = QString::number(1e9 / row.median, 'f', 0);
            out << QStringLiteral("  %1 %2  %3  %4  %5")
                       .arg(row.label, -(labelWidth - 2))
                       .arg(number(row.median), 10)
                       .arg(row.unit, -8)
                       .arg(number(row.minimum) + QStringLiteral(" .. ") + number(row.maximum), -19)
                       .arg(rate)
                << '\n';
            break;
        }
        }
    }
    out.flush();
}
