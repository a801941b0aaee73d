/*
 * Stores one atomic millisecond count shared by every thread; now() turns it into a time, or reads
 * the real clock while it holds the ownClock sentinel.
 */
#include "localclock.h"

#include <atomic>
#include <limits>

namespace LocalClock {

namespace {

constexpr qint64 ownClock = std::numeric_limits<qint64>::min();
std::atomic<qint64> shownAt{ownClock};

} // namespace

QDateTime now()
{
    const qint64 shown = shownAt.load();
    return shown == ownClock ? QDateTime::currentDateTime() : QDateTime::fromMSecsSinceEpoch(shown);
}

void setShown(const QDateTime &shown)
{
    // An invalid time stores the sentinel, so now() reads the computer's clock again.
    shownAt.store(shown.isValid() ? shown.toMSecsSinceEpoch() : ownClock);
}

} // namespace LocalClock
