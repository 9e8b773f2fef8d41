/*
 * Copies one filled message again and again, once against the clock and once against the
 * allocation counter. The two runs are separate, and each passes every copy to consume() so that
 * the loop keeps its work.
 */
#include "copybench.h"

#include "allocationcounter.h"
#include "framesizes.h"

#include <korvane/address.h>
#include <korvane/jid.h>

#include <QElapsedTimer>
#include <QUrl>

using namespace Korvane;

namespace {

// Keeps the compiler from proving the copy unused and dropping it.
__attribute__((noinline)) void consume(const PointToPointMessage &message)
{
    // The empty assembly takes the address and claims to touch memory, so the compiler must assume
    // that the copy is read and has to build it.
    asm volatile("" : : "r"(&message) : "memory");
}

} // namespace

CopyBench::CopyBench()
{
    Address to;
    to.setJid(Jid(QStringLiteral("user@localhost.localdomain/engine")));
    to.setApplicationId(QStringLiteral("org.korvane.bench.b"));
    m_message.setToAddress(to);
    m_message.setPayload(QString::fromLatin1(FrameSizes::payload()));
    m_message.setTitle(QStringLiteral("Build finished"));
    m_message.setSubTitle(QStringLiteral("main"));
    m_message.setIconUrl(QUrl(QStringLiteral("https://example.org/icon.png")));
    m_message.setRequestReceipt(true);
    m_message.setId(QStringLiteral("482710003"));
}

double CopyBench::nanosecondsPerCopy(int count) const
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        const PointToPointMessage copy(m_message);
        consume(copy);
    }
    return double(clock.nsecsElapsed()) / count;
}

double CopyBench::allocationsPerCopy(int count) const
{
    // Asked before start(), because the check runs the counter itself and leaves it stopped with
    // its own probe counted; start() then resets it.
    if (!AllocationCounter::isAvailable())
        return -1;
    AllocationCounter::start();
    for (int i = 0; i < count; ++i) {
        const PointToPointMessage copy(m_message);
        consume(copy);
    }
    return double(AllocationCounter::stop()) / count;
}
