// The check that the runtime's xsd:dateTime reader runs before it reads a text (see
// cmake/KorvexSoap.cmake). The reader takes each field with strtoul into an int and does
// arithmetic on those ints with no check of their range, and it steps over the character
// after a field before it reads the next one, past the end of a text that stops there: a
// month of "6442450944" overflowed, "2012-06" read beyond its end.
//
// Here the reader's own steps are followed, with the same conversions, on the same text:
// a text is refused only where the reader would read past its end or overflow an int.
// Everything else is left to the reader, which reads it as it always has: a year 0 or a
// year with a sign, a month 13 carried into the next year, a second 60 carried into the
// next minute, year 1 read as 1970; texts it does not take fail there as a type mismatch.
//
// One text is not a date at all: a date of year, month and day zero ("0000-00-00", with
// or without a time), which databases write for a date never set. It reads as no date,
// 0, as a missing element does.

#include <climits>
#include <cstdlib>

// Called from the runtime, whose functions have C linkage. Answers 0 when the reader must
// not read s, 1 when it may, 2 when s is the zero date.
extern "C" int korvex_dateTimeTextKind(const char *s, int strict);

namespace {

enum Kind { Refused = 0, Readable = 1, ZeroDate = 2 };

bool fitsInt(long long value)
{
    return value >= INT_MIN && value <= INT_MAX;
}

// The int the reader makes of a field: the same conversion as its casts.
int asInt(unsigned long value)
{
    return static_cast<int>(value);
}

} // namespace

extern "C" int korvex_dateTimeTextKind(const char *s, int strict)
{
    char *t = nullptr;
    long long year = 0, month = 0, day = 0, hour = 0, minute = 0;
    bool zeroDate = false;

    unsigned long d = std::strtoul(s, &t, 10);
    if (*t == '-') {
        // YYYY-MM-DD: the day is read one character after the month
        const unsigned long y = d;
        const unsigned long m = std::strtoul(t + 1, &t, 10);
        if (!*t)
            return Refused;
        const unsigned long dd = std::strtoul(t + 1, &t, 10);
        year = asInt(y);
        month = asInt(m);
        day = asInt(dd);
        zeroDate = y == 0 && m == 0 && dd == 0;
    } else if (!strict) {
        // YYYYMMDD
        year = asInt(d / 10000);
        month = asInt(d / 100 % 100);
        day = asInt(d % 100);
        zeroDate = d == 0;
    } else {
        return Refused;
    }

    if (*t == 'T' || ((*t == 't' || *t == ' ') && !strict)) {
        d = std::strtoul(t + 1, &t, 10);
        if (*t == ':') {
            // hh:mm:ss: the seconds are read one character after the minutes
            hour = asInt(d);
            minute = asInt(std::strtoul(t + 1, &t, 10));
            if (!*t)
                return Refused;
            std::strtoul(t + 1, &t, 10);
        } else if (!strict) {
            // hhmmss
            hour = asInt(d / 10000);
            minute = asInt(d / 100 % 100);
        } else {
            return Refused;
        }
    }

    // the year from 1900 (year 1 is taken as 1970) and the month from 0
    if (year != 1 && !fitsInt(year - 1900))
        return Refused;
    if (!fitsInt(month - 1))
        return Refused;

    if (*t == '.') {
        for (++t; *t; ++t)
            if (*t < '0' || *t > '9')
                break;
    }
    if (*t == ' ' && !strict)
        ++t;
    if (*t) {
        if (*t == '+' || *t == '-') {
            long long h = 0;
            long long m = static_cast<int>(std::strtol(t, &t, 10));
            if (*t == ':') {
                // +hh:mm
                h = m;
                m = static_cast<int>(std::strtol(t + 1, &t, 10));
                if (h < 0)
                    m = -m;
            } else if (!strict) {
                // +hhmm
                h = m / 100;
                m = m % 100;
            } else {
                // +hh
                h = m;
                m = 0;
            }
            if (*t)
                return Refused; // the reader's own type mismatch
            // the reader's steps to UTC, each an int
            minute -= m;
            hour -= h;
            if (!fitsInt(m) || !fitsInt(minute) || !fitsInt(hour))
                return Refused;
            hour += minute / 60;
            minute %= 60;
            if (!fitsInt(hour))
                return Refused;
            if (minute < 0) {
                --hour;
                if (!fitsInt(hour))
                    return Refused;
            }
            day += hour / 24;
            hour %= 24;
            if (!fitsInt(day))
                return Refused;
            if (hour < 0) {
                --day;
                if (!fitsInt(day))
                    return Refused;
            }
        } else if (*t != 'Z') {
            return Refused; // the reader's own type mismatch
        }
    }
    return zeroDate ? ZeroDate : Readable;
}
