// The check that the runtime's xsd:dateTime reader runs before it reads a text (see
// cmake/KorvexSoap.cmake). The reader puts each field into an int with no check of its
// range and does arithmetic on it, and reads past the end of a text that stops after a
// separator: a month of "6442450944" overflowed, "2012-06" read beyond its end. Here a text
// passes only in the shapes that reader takes outside strict mode, with every field of a
// real date and time; anything else is not a date, and the reader fails with a type mismatch
// in the element (the call's exception names it).
//
//   date:  YYYY-MM-DD (a year of 1 to 9 digits) or YYYYMMDD (a year of 1 to 9 digits and
//          four more digits)
//   time:  optional, after T, t or a space: hh:mm:ss or hhmmss, then an optional fraction
//   zone:  optional, after an optional space: Z, +hh:mm, -hh:mm, +hhmm or -hhmm

// Called from the runtime, whose functions have C linkage.
extern "C" int korvex_dateTimeTextInRange(const char *s);

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a run of 1 to maxDigits digits at s into value; more digits are not a field of ours.
bool readNumber(const char *&s, int maxDigits, long long &value, int *count = nullptr)
{
    int n = 0;
    value = 0;
    while (isDigit(*s)) {
        if (++n > maxDigits)
            return false;
        value = value * 10 + (*s - '0');
        ++s;
    }
    if (count)
        *count = n;
    return n > 0;
}

bool isLeapYear(long long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(long long year, long long month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

bool readDate(const char *&s)
{
    constexpr int yearDigits = 9; // up to 999999999: its seconds and tm_year both fit
    long long year = 0, month = 0, day = 0, compact = 0;
    int count = 0;
    if (!readNumber(s, yearDigits + 4, compact, &count))
        return false;
    if (*s == '-') {
        if (count > yearDigits)
            return false;
        year = compact;
        ++s;
        if (!readNumber(s, 2, month) || *s != '-')
            return false;
        ++s;
        if (!readNumber(s, 2, day))
            return false;
    } else {
        if (count < 5)
            return false;
        year = compact / 10000;
        month = compact / 100 % 100;
        day = compact % 100;
    }
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

bool readTime(const char *&s)
{
    long long hour = 0, minute = 0, second = 0, compact = 0;
    int count = 0;
    if (!readNumber(s, 6, compact, &count))
        return false;
    if (*s == ':') {
        if (count > 2)
            return false;
        hour = compact;
        ++s;
        if (!readNumber(s, 2, minute) || *s != ':')
            return false;
        ++s;
        if (!readNumber(s, 2, second))
            return false;
    } else {
        hour = compact / 10000;
        minute = compact / 100 % 100;
        second = compact % 100;
    }
    bool fraction = false;
    if (*s == '.') {
        for (++s; isDigit(*s); ++s)
            fraction = fraction || *s != '0';
    }
    if (hour == 24) // the end of the day, as XML Schema allows it
        return minute == 0 && second == 0 && !fraction;
    return hour <= 23 && minute <= 59 && second <= 59;
}

bool readZone(const char *&s)
{
    if (*s == 'Z') {
        ++s;
        return true;
    }
    if (*s != '+' && *s != '-')
        return false;
    ++s;
    long long hours = 0, minutes = 0;
    int count = 0;
    if (!readNumber(s, 4, hours, &count))
        return false;
    if (*s == ':') {
        if (count > 2)
            return false;
        ++s;
        if (!readNumber(s, 2, minutes))
            return false;
    } else {
        if (count != 4)
            return false;
        minutes = hours % 100;
        hours /= 100;
    }
    return minutes <= 59 && (hours < 14 || (hours == 14 && minutes == 0));
}

} // namespace

// True when the runtime's dateTime reader may read s.
extern "C" int korvex_dateTimeTextInRange(const char *s)
{
    while (*s > 0 && *s <= 32)
        ++s;
    if (!readDate(s))
        return 0;
    if (*s == 'T' || *s == 't' || *s == ' ') {
        ++s;
        if (!readTime(s))
            return 0;
    }
    if (*s == ' ')
        ++s;
    if (*s && !readZone(s))
        return 0;
    return *s == '\0';
}
