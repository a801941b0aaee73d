#pragma once

#include <QDateTime>

// This computer's clock, where a reading of it is kept: when the record of the orders sent was
// rebuilt, when an insertion of an order began. What such a reading may decide is said where it
// is compared; a clock can be wrong by days (a dead battery, a time set by hand), which the
// tests show through setShown().
namespace LocalClock {

// The time now, in local time.
QDateTime now();

// From now on now() gives `shown`, on every thread, until it is called again; an invalid time
// gives the computer's own clock back.
void setShown(const QDateTime &shown);

} // namespace LocalClock
