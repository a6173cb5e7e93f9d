// clock.cpp - the native half of the clock command: the time in several
// units, calendar fields of a time and the Julian day of calendar fields,
// conversion between UTC and local time, and the checks of a format call.
//
// Every date is a Julian Day Number, and the calendar a caller-given day of
// change from the Julian to the Gregorian rules.  A time zone is either a
// table of transitions the script library made, or, when the table is empty,
// whatever the C library's local time makes of TZ.  Day counts are worked in
// 64 bits and checked against the int fields only when stored, so a clock
// value far from our era fails plainly instead of wrapping.
#include "cmdsInt.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The values index both kLiterals and ClockClientData::literals, so a new name must go in at the
// same place in the enum and in the string table. The array is sized by LIT__END, so a forgotten
// string still compiles and leaves a null at the end.
enum Literal {
    LIT__EMPTY,
    LIT__DEFAULT_FORMAT,
    LIT_BCE,
    LIT_C,
    LIT_CANNOT_USE_GMT_AND_TIMEZONE,
    LIT_CE,
    LIT_DAYOFMONTH,
    LIT_DAYOFWEEK,
    LIT_DAYOFYEAR,
    LIT_ERA,
    LIT_GMT,
    LIT_GREGORIAN,
    LIT_INTEGER_VALUE_TOO_LARGE,
    LIT_ISO8601WEEK,
    LIT_ISO8601YEAR,
    LIT_JULIANDAY,
    LIT_LOCALSECONDS,
    LIT_MONTH,
    LIT_SECONDS,
    LIT_TZNAME,
    LIT_TZOFFSET,
    LIT_YEAR,
    LIT__END
};

constexpr const char *kLiterals[LIT__END] = {
    "",
    "%a %b %d %H:%M:%S %Z %Y",
    "BCE",
    "C",
    "cannot use -gmt and -timezone in same call",
    "CE",
    "dayOfMonth",
    "dayOfWeek",
    "dayOfYear",
    "era",
    ":GMT",
    "gregorian",
    "integer value too large to represent",
    "iso8601Week",
    "iso8601Year",
    "julianDay",
    "localSeconds",
    "month",
    "seconds",
    "tzName",
    "tzOffset",
    "year",
};

// One block serves every command that RuxClockInit registers in an interpreter. refCount is the
// number of those commands still alive, and each entry of literals holds one reference until the
// last command is deleted.
struct ClockClientData {
    int refCount;
    Rux_Obj *literals[LIT__END];
};

// Seconds from Julian day 0 to the Posix epoch, with days counted from midnight: 210866803200 /
// 86400 is exactly 2440588, the day number of 1 January 1970.
constexpr Rux_WideInt kJulianSecondsOfEpoch = 210866803200LL;
constexpr Rux_WideInt kSecondsPerDay = 86400;
// Day numbers of 1 January of year 1 under each set of rules. The two calendars are two days apart
// there, so each branch of GetGregorianEraYearDay must subtract its own origin.
constexpr Rux_WideInt kJulianDayOfJulianYearOne = 1721424;
constexpr Rux_WideInt kJulianDayOfGregorianYearOne = 1721426;
constexpr Rux_WideInt kDaysPer400Years = 146097;
constexpr Rux_WideInt kDaysPerCentury = 36524;
constexpr Rux_WideInt kDaysPer4Years = 1461;
constexpr Rux_WideInt kDaysPerYear = 365;
// A table conversion that has not settled after this many offsets is fed a
// table that keeps sending it elsewhere.
constexpr int kMaxDistinctOffsets = 8;

constexpr int kDaysInMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
// Days elapsed before the first of each month, with the length of the whole year as a thirteenth
// entry. The first index is 1 for a leap year.
constexpr int kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Calendar fields are worked in 64 bits, so arithmetic on any int input
// stays exact; StoreJulianDay is the one place they meet the int range.
struct ClockFields {
    // Posix seconds in UTC; localSeconds is the same instant with tzOffset added.
    Rux_WideInt seconds;
    Rux_WideInt localSeconds;
    // Seconds to add to UTC to get local time, so zones west of Greenwich are negative.
    int tzOffset;
    // An owned reference once set. SetTzName replaces it, and whoever holds the structure must
    // release it on success and on failure alike.
    Rux_Obj *tzName;
    Rux_WideInt julianDay;
    int era; // 0 CE, 1 BCE
    // 1 when julianDay is on or after the changeover. IsGregorianLeapYear reads it, so it must be
    // settled before a month is worked out.
    int gregorian;
    // Counted within the era, from 1 upward in both directions; AstronomicalYear turns the pair
    // into one signed number.
    Rux_WideInt year;
    Rux_WideInt dayOfYear;
    Rux_WideInt month;
    Rux_WideInt dayOfMonth;
    Rux_WideInt iso8601Year;
    Rux_WideInt iso8601Week;
    // When computed here it runs from 1 for Monday to 7 for Sunday.
    Rux_WideInt dayOfWeek;
};

constexpr int kCE = 0;
constexpr int kBCE = 1;

// C++ division truncates toward zero, which would put dates before an origin in the wrong cycle.
// Here -1 by 4 gives -1, and FloorMod then gives 3, so for a positive divisor the remainder is
// never negative.
Rux_WideInt FloorDiv(Rux_WideInt a, Rux_WideInt b) {
    Rux_WideInt q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        q--;
    }
    return q;
}

Rux_WideInt FloorMod(Rux_WideInt a, Rux_WideInt b) { return a - FloorDiv(a, b) * b; }

int DateRangeError(Rux_Interp *interp) {
    return RuxRaise(interp, {"clock value out of range for a calendar date"},
                    {"CLOCK", "dateOutOfRange"});
}

// Julian days travel as ints; a date past that range has no day number.
bool JulianDayFits(Rux_WideInt julianDay) {
    return julianDay >= INT_MIN && julianDay <= INT_MAX;
}

// Peels off whole 400-year, 100-year, 4-year and single-year cycles to get era, year and day of
// year from julianDay. For day 2440588 under Gregorian rules, day is 719162: 4 cycles of 400 leave
// 134774, 3 centuries leave 25202, 17 four-year groups leave 365, and one more year leaves 0. The
// year is 1 + 1600 + 300 + 68 + 1 = 1970 and dayOfYear is 1.
void GetGregorianEraYearDay(ClockFields *fields, Rux_WideInt changeover) {
    Rux_WideInt day;
    Rux_WideInt year;
    if (fields->julianDay < changeover) {
        fields->gregorian = 0;
        day = fields->julianDay - kJulianDayOfJulianYearOne;
        year = 1;
    } else {
        fields->gregorian = 1;
        day = fields->julianDay - kJulianDayOfGregorianYearOne;
        Rux_WideInt n = FloorDiv(day, kDaysPer400Years);
        day = FloorMod(day, kDaysPer400Years);
        year = 400 * n + 1;
        n = day / kDaysPerCentury;
        day %= kDaysPerCentury;
        // The fourth century of a 400-year cycle is one day longer than kDaysPerCentury, so its
        // last day divides out as century 4. Day 146096 gives n = 4 and day 0, put back here to n
        // = 3 and day 36524, which ends as day 366 of year 400.
        if (n == 4) {
            n = 3;
            day += kDaysPerCentury;
        }
        year += 100 * n;
    }
    // The Julian branch arrives here with a negative day for dates before year 1, so this step
    // must floor; after it, day lies in 0 to 1460 and plain division will do.
    Rux_WideInt n = FloorDiv(day, kDaysPer4Years);
    day = FloorMod(day, kDaysPer4Years);
    year += 4 * n;
    n = day / kDaysPerYear;
    day %= kDaysPerYear;
    // The last day of a leap year, offset 1460 in its group, divides out as a fifth year. It is
    // moved back to day 365 of the fourth.
    if (n == 4) {
        n = 3;
        day += kDaysPerYear;
    }
    year += n;
    // There is no year 0 in the era form: a computed 0 becomes 1 BCE, and -1 becomes 2 BCE.
    if (year > 0) {
        fields->era = kCE;
        fields->year = year;
    } else {
        fields->era = kBCE;
        fields->year = 1 - year;
    }
    fields->dayOfYear = day + 1;
}

// Puts both eras on one unbroken line, with 1 BCE as 0 and 2 BCE as -1, so leap rules and day
// counts need no case for the era.
Rux_WideInt AstronomicalYear(const ClockFields *fields) {
    return fields->era == kBCE ? 1 - fields->year : fields->year;
}

// Depends on gregorian as well as on era and year: 1900 is a leap year under Julian rules and a
// common one under Gregorian. The tests compare remainders only with zero, so negative years work
// too.
bool IsGregorianLeapYear(const ClockFields *fields) {
    const Rux_WideInt year = AstronomicalYear(fields);
    if (year % 4 != 0) {
        return false;
    }
    if (!fields->gregorian) {
        return true;
    }
    return year % 100 != 0 || year % 400 == 0;
}

// Needs year, era, gregorian and dayOfYear, so GetGregorianEraYearDay must have run on the same
// fields. Day 60 becomes 29 after January is taken off: that is 29 February in a leap year, and 1
// March in a common one. The bound of 11 keeps the walk inside the table.
void GetMonthDay(ClockFields *fields) {
    const int *table = kDaysInMonth[IsGregorianLeapYear(fields) ? 1 : 0];
    Rux_WideInt day = fields->dayOfYear;
    int month = 0;
    while (month < 11 && day > table[month]) {
        day -= table[month];
        month++;
    }
    fields->month = month + 1;
    fields->dayOfMonth = day;
}

// Works out the day under Gregorian rules first and redoes it under Julian rules if that falls
// before the changeover. Besides julianDay it rewrites era, year, month and gregorian in normal
// form. For 1 January 1970 the sum is 1721425 + 1 + 0 + 365 * 1969 + 492 - 19 + 4 = 2440588.
void GetJulianDayFromEraYearMonthDay(ClockFields *fields, Rux_WideInt changeover) {
    Rux_WideInt year = AstronomicalYear(fields);
    const Rux_WideInt monthIndex = fields->month - 1;
    // A month outside 1 to 12 carries into the year: month 14 of 2023 becomes February 2024, and
    // month 0 becomes December of the year before. Without this the month table would be read out
    // of bounds.
    year += FloorDiv(monthIndex, 12);
    const Rux_WideInt month = FloorMod(monthIndex, 12) + 1;
    fields->month = month;
    if (year < 1) {
        fields->era = kBCE;
        fields->year = 1 - year;
    } else {
        fields->era = kCE;
        fields->year = year;
    }
    fields->gregorian = 1;
    const Rux_WideInt ym1 = year - 1;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // dayOfMonth is added as it stands, so a day past the end of the month runs on into the next:
    // 30 February of a common year is 2 March.
    fields->julianDay = 1721425 + fields->dayOfMonth + kDaysBeforeMonth[leap][month - 1] +
                        365 * ym1 + FloorDiv(ym1, 4) - FloorDiv(ym1, 100) + FloorDiv(ym1, 400);
    if (fields->julianDay < changeover) {
        fields->gregorian = 0;
        // The Julian form has a leap day every fourth year with no century correction, and its
        // base is two days lower than the Gregorian one.
        fields->julianDay = 1721423 + fields->dayOfMonth +
                            kDaysBeforeMonth[year % 4 == 0][month - 1] + 365 * ym1 +
                            FloorDiv(ym1, 4);
    }
}

// Relies on Julian day 0 being a Monday, so a day number modulo 7 is 0 for Monday and 6 for
// Sunday. For day 2440588, a Thursday, the remainder is 3 and the Monday found is 2440585. Both 0
// and 7 stand for Sunday.
Rux_WideInt WeekdayOnOrBefore(int dayOfWeek, Rux_WideInt julianDay) {
    const Rux_WideInt k = (dayOfWeek + 6) % 7;
    return julianDay - FloorMod(julianDay - k, 7);
}

// ISO week 1 is the week that holds 4 January, so the Monday on or before that day is where the
// year's weeks start. Week 1, day 4 of 1970 gives 2440585 + 0 + 4 - 1 = 2440588. Weeks and days
// out of range simply count on from there.
void GetJulianDayFromEraYearWeekDay(ClockFields *fields, Rux_WideInt changeover) {
    // A scratch copy is used because GetJulianDayFromEraYearMonthDay rewrites year, month and era,
    // which the caller's fields must keep.
    ClockFields firstWeek{};
    firstWeek.era = fields->era;
    firstWeek.year = fields->iso8601Year;
    firstWeek.month = 1;
    firstWeek.dayOfMonth = 4;
    GetJulianDayFromEraYearMonthDay(&firstWeek, changeover);
    const Rux_WideInt firstMonday = WeekdayOnOrBefore(1, firstWeek.julianDay);
    fields->julianDay = firstMonday + 7 * (fields->iso8601Week - 1) + fields->dayOfWeek - 1;
}

// Guesses the ISO year as the one after the calendar year of three days earlier, then steps back
// once if the day comes before that year's week 1. For 1 January 2021 the guess is 2021, whose
// weeks start on 4 January, so it falls back to 2020; the distance of 368 days from that start
// gives week 53, day 5.
void GetYearWeekDay(ClockFields *fields, Rux_WideInt changeover) {
    ClockFields temp{};
    // Up to three days of January can belong to the previous ISO year. Going back three days first
    // puts them in December, so a single step back from the guess is enough.
    temp.julianDay = fields->julianDay - 3;
    GetGregorianEraYearDay(&temp, changeover);
    // BCE years count downward as time goes on, so the following year is one less. The step back
    // below mirrors this.
    if (temp.era == kBCE) {
        temp.iso8601Year = temp.year - 1;
    } else {
        temp.iso8601Year = temp.year + 1;
    }
    temp.iso8601Week = 1;
    temp.dayOfWeek = 1;
    GetJulianDayFromEraYearWeekDay(&temp, changeover);
    if (fields->julianDay < temp.julianDay) {
        if (temp.era == kBCE) {
            temp.iso8601Year += 1;
        } else {
            temp.iso8601Year -= 1;
        }
        GetJulianDayFromEraYearWeekDay(&temp, changeover);
    }
    fields->iso8601Year = temp.iso8601Year;
    const Rux_WideInt d = fields->julianDay - temp.julianDay;
    fields->iso8601Week = d / 7 + 1;
    // Day 1 is at distance 0 from the Monday. A Sunday, at distance 6, gives 0 here and is turned
    // into 7 below.
    fields->dayOfWeek = (d + 1) % 7;
    if (fields->dayOfWeek <= 0) {
        fields->dayOfWeek += 7;
    }
}

// ------------------------------------------------------------ time zones

Rux_Mutex clockMutex;
// The TZ value the C library last read, so that tzset runs only when a
// script has changed it.
char *lastTZ = nullptr;
// Each thread gets its own struct tm through this key, so localtime_r results are not shared
// between threads.
Rux_ThreadDataKey tmKey;

// Calls tzset on the first sight of TZ, when its text changes, and once when it disappears. It
// takes clockMutex itself, which is why ConvertLocalToUTCUsingC calls it before locking for
// mktime.
void TzsetIfNecessary() {
    RuxMutexGuard guard(&clockMutex);
    const char *tz = getenv("TZ");
    if (tz != nullptr) {
        if (lastTZ == nullptr || strcmp(tz, lastTZ) != 0) {
            tzset();
            free(lastTZ);
            // A private copy is needed, since the text getenv points at may be changed by a later
            // change to the environment.
            lastTZ = strdup(tz);
        }
    } else if (lastTZ != nullptr) {
        tzset();
        free(lastTZ);
        lastTZ = nullptr;
    }
}

// The row of the last transition at or before tick, or the first row when
// tick precedes them all; null, with the message left, on a bad row.
Rux_Obj *LookupLastTransition(Rux_Interp *interp, Rux_WideInt tick, int rowCount,
                              Rux_Obj *const *rows) {
    Rux_Obj *compObj;
    Rux_WideInt compVal;
    // Row 0 is read without a look at rowCount, so the table must not be empty; callers send an
    // empty one to the C library instead. Rows must be in rising order of their first element for
    // the search to work.
    if (Rux_ListObjIndex(interp, rows[0], 0, &compObj) != RUX_OK) {
        return nullptr;
    }
    if (compObj == nullptr) {
        RuxRaise(interp, {"time zone table has an empty row"}, {"CLOCK", "badTzData"});
        return nullptr;
    }
    if (Rux_GetWideIntFromObj(interp, compObj, &compVal) != RUX_OK) {
        return nullptr;
    }
    if (tick < compVal) {
        return rows[0];
    }
    // From here on row l starts at or before tick, and every row after u starts later than tick.
    // The loop ends when the two meet.
    int l = 0;
    int u = rowCount - 1;
    while (l < u) {
        // The midpoint rounds up because l may be set to m. With l = 0 and u = 1, rounding down
        // would give m = 0 and the loop could spin without narrowing.
        const int m = l + (u - l + 1) / 2;
        if (Rux_ListObjIndex(interp, rows[m], 0, &compObj) != RUX_OK) {
            return nullptr;
        }
        if (compObj == nullptr) {
            RuxRaise(interp, {"time zone table has an empty row"}, {"CLOCK", "badTzData"});
            return nullptr;
        }
        if (Rux_GetWideIntFromObj(interp, compObj, &compVal) != RUX_OK) {
            return nullptr;
        }
        if (tick < compVal) {
            u = m - 1;
        } else {
            l = m;
        }
    }
    return rows[l];
}

// Rux_ListObjIndex reports an index past the end as success with a null element; this turns that
// into an error, so on RUX_OK callers can use the element without testing it.
int RowElement(Rux_Interp *interp, Rux_Obj *row, int index, Rux_Obj **elementPtr) {
    if (Rux_ListObjIndex(interp, row, index, elementPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (*elementPtr == nullptr) {
        return RuxRaise(interp, {"time zone table row \"", Rux_GetString(row), "\" is too short"},
                        {"CLOCK", "badTzData"});
    }
    return RUX_OK;
}

// Of a table row this code uses element 0, the start of the period in UTC seconds, element 1, the
// offset in seconds, and element 3, the zone name.
int RowOffset(Rux_Interp *interp, Rux_Obj *row, int *offsetPtr) {
    Rux_Obj *offsetObj;
    if (RowElement(interp, row, 1, &offsetObj) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_GetIntFromObj(interp, offsetObj, offsetPtr);
}

// The new name gains its reference before the old one loses its own, so setting the same object
// again cannot free it midway.
void SetTzName(ClockFields *fields, Rux_Obj *name) {
    Rux_IncrRefCount(name);
    if (fields->tzName != nullptr) {
        Rux_DecrRefCount(fields->tzName);
    }
    fields->tzName = name;
}

// The row gives both offset and name. The name is borrowed from the list, so SetTzName takes a
// reference that outlives this call.
int ConvertUTCToLocalUsingTable(Rux_Interp *interp, ClockFields *fields, int rowCount,
                                Rux_Obj *const *rows) {
    Rux_Obj *row = LookupLastTransition(interp, fields->seconds, rowCount, rows);
    if (row == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *nameObj;
    if (RowOffset(interp, row, &fields->tzOffset) != RUX_OK ||
        RowElement(interp, row, 3, &nameObj) != RUX_OK) {
        return RUX_ERROR;
    }
    SetTzName(fields, nameObj);
    // By this point the name is already held, so a failure here leaves the caller with a reference
    // to release.
    if (__builtin_add_overflow(fields->seconds, static_cast<Rux_WideInt>(fields->tzOffset),
                               &fields->localSeconds)) {
        return DateRangeError(interp);
    }
    return RUX_OK;
}

// Gets the offset by rebuilding a seconds count from the broken-down local time and subtracting
// the UTC value. In a zone five hours west, clock value 0 is 19:00 on day 2440587, which makes
// localSeconds -18000, tzOffset -18000 and the name -0500.
int ConvertUTCToLocalUsingC(Rux_Interp *interp, ClockFields *fields, Rux_WideInt changeover) {
    // The round trip through time_t catches a value that a narrower time_t cannot hold.
    const time_t tock = static_cast<time_t>(fields->seconds);
    if (static_cast<Rux_WideInt>(tock) != fields->seconds) {
        return RuxRaise(interp, {"number too large to represent as a Posix time"},
                        {"CLOCK", "argTooLarge"});
    }
    TzsetIfNecessary();
    auto *timeRec = static_cast<struct tm *>(Rux_GetThreadData(&tmKey, sizeof(struct tm)));
    if (localtime_r(&tock, timeRec) == nullptr) {
        return RuxRaise(interp,
                        {"localtime failed (clock value may be too large/small to represent)"},
                        {"CLOCK", "localtimeFailed"});
    }
    // The signed year goes in as CE even when it is 0 or less: AstronomicalYear returns a CE year
    // unchanged, and GetJulianDayFromEraYearMonthDay then stores the proper era and year.
    fields->era = kCE;
    fields->year = static_cast<Rux_WideInt>(timeRec->tm_year) + 1900;
    fields->month = timeRec->tm_mon + 1;
    fields->dayOfMonth = timeRec->tm_mday;
    GetJulianDayFromEraYearMonthDay(fields, changeover);
    fields->localSeconds = ((fields->julianDay * 24 + timeRec->tm_hour) * 60 + timeRec->tm_min) *
                               60 +
                           timeRec->tm_sec - kJulianSecondsOfEpoch;
    const Rux_WideInt diff = fields->localSeconds - fields->seconds;
    fields->tzOffset = static_cast<int>(diff);

    // The zone name is the offset in digits, sign first: 20700 gives +0545. Seconds are added only
    // when they are not zero, so 1172 gives +001932.
    Rux_WideInt offset = diff;
    char buffer[16];
    char *p = buffer;
    *p++ = offset < 0 ? '-' : '+';
    if (offset < 0) {
        offset = -offset;
    }
    const Rux_WideInt hours = offset / 3600;
    const Rux_WideInt minutes = (offset / 60) % 60;
    const Rux_WideInt secs = offset % 60;
    *p++ = static_cast<char>('0' + (hours / 10) % 10);
    *p++ = static_cast<char>('0' + hours % 10);
    *p++ = static_cast<char>('0' + minutes / 10);
    *p++ = static_cast<char>('0' + minutes % 10);
    if (secs != 0) {
        *p++ = static_cast<char>('0' + secs / 10);
        *p++ = static_cast<char>('0' + secs % 10);
    }
    // The buffer has no terminating null, so the length must be passed along with it.
    SetTzName(fields, Rux_NewStringObj(buffer, static_cast<int>(p - buffer)));
    return RUX_OK;
}

// An empty table selects the C library. The rows are borrowed from tzdata and are used only within
// this call.
int ConvertUTCToLocal(Rux_Interp *interp, ClockFields *fields, Rux_Obj *tzdata,
                      Rux_WideInt changeover) {
    int rowCount;
    Rux_Obj **rows;
    if (Rux_ListObjGetElements(interp, tzdata, &rowCount, &rows) != RUX_OK) {
        return RUX_ERROR;
    }
    if (rowCount == 0) {
        return ConvertUTCToLocalUsingC(interp, fields, changeover);
    }
    return ConvertUTCToLocalUsingTable(interp, fields, rowCount, rows);
}

// The table is ordered by UTC, which is the value sought, so this guesses and refines. Suppose the
// offset goes from -18000 to -14400 at UTC 1000000 and the local time is 990000. The first lookup,
// at 990000, gives -18000 and a guess of 1008000; there the offset is -14400 and the guess
// 1004400; the next lookup gives -14400 again and ends the loop.
int ConvertLocalToUTCUsingTable(Rux_Interp *interp, ClockFields *fields, int rowCount,
                                Rux_Obj *const *rows) {
    int seen[kMaxDistinctOffsets];
    int seenCount = 0;
    fields->tzOffset = 0;
    fields->seconds = fields->localSeconds;
    for (;;) {
        Rux_Obj *row = LookupLastTransition(interp, fields->seconds, rowCount, rows);
        int offset;
        if (row == nullptr || RowOffset(interp, row, &offset) != RUX_OK) {
            return RUX_ERROR;
        }
        // Any offset met before ends the search, not just the latest one. A local time skipped
        // when clocks go forward swings between two offsets and would otherwise never stop.
        bool repeated = false;
        for (int i = 0; i < seenCount; i++) {
            if (seen[i] == offset) {
                repeated = true;
                break;
            }
        }
        // The guess is always taken from localSeconds, never from the previous guess, so seconds
        // and tzOffset agree with each other on return.
        if (__builtin_sub_overflow(fields->localSeconds, static_cast<Rux_WideInt>(offset),
                                   &fields->seconds)) {
            return DateRangeError(interp);
        }
        fields->tzOffset = offset;
        if (repeated) {
            return RUX_OK;
        }
        // Tested before the store below, so seen cannot overflow; a ninth distinct offset is an
        // error.
        if (seenCount == kMaxDistinctOffsets) {
            return RuxRaise(interp,
                            {"time zone table gives no settled offset for local time ",
                             RuxDecimal(fields->localSeconds)},
                            {"CLOCK", "badTzData"});
        }
        seen[seenCount++] = offset;
    }
}

// Splits the local time into calendar fields and lets mktime find the UTC value under the current
// TZ. Only seconds matters to the caller; tzOffset and tzName are left as they were.
int ConvertLocalToUTCUsingC(Rux_Interp *interp, ClockFields *fields, Rux_WideInt changeover) {
    Rux_WideInt jsec;
    if (__builtin_add_overflow(fields->localSeconds, kJulianSecondsOfEpoch, &jsec)) {
        return RuxRaise(interp, {"time value too large/small to represent"},
                        {"CLOCK", "argTooLarge"});
    }
    fields->julianDay = jsec / kSecondsPerDay;
    Rux_WideInt secondOfDay = jsec % kSecondsPerDay;
    // Together with the division above this floors the day: a Julian second count of -1 becomes
    // second 86399 of day -1.
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        fields->julianDay--;
    }
    GetGregorianEraYearDay(fields, changeover);
    GetMonthDay(fields);
    // tm_year is an int counted from 1900, so the year is checked while still in 64 bits, before
    // the cast could cut it short.
    const Rux_WideInt tmYear = AstronomicalYear(fields) - 1900;
    if (tmYear < INT_MIN || tmYear > INT_MAX) {
        return RuxRaise(interp, {"time value too large/small to represent"},
                        {"CLOCK", "argTooLarge"});
    }
    struct tm timeVal {};
    timeVal.tm_year = static_cast<int>(tmYear);
    timeVal.tm_mon = static_cast<int>(fields->month - 1);
    timeVal.tm_mday = static_cast<int>(fields->dayOfMonth);
    timeVal.tm_hour = static_cast<int>((secondOfDay / 3600) % 24);
    timeVal.tm_min = static_cast<int>((secondOfDay / 60) % 60);
    timeVal.tm_sec = static_cast<int>(secondOfDay % 60);
    // A negative tm_isdst tells mktime to work out for itself whether daylight saving time
    // applies.
    timeVal.tm_isdst = -1;
    timeVal.tm_wday = -1;
    // A marker that a successful mktime overwrites with a day from 0 to 365. It separates a real
    // failure from the valid result -1, one second before the epoch.
    timeVal.tm_yday = -1;
    TzsetIfNecessary();
    time_t result;
    int localErrno;
    {
        // The lock keeps TzsetIfNecessary in another thread from changing the zone during mktime.
        // errno is copied inside the block, before releasing the lock could alter it.
        RuxMutexGuard guard(&clockMutex);
        errno = 0;
        result = mktime(&timeVal);
        localErrno = errno;
    }
    if (localErrno != 0 || (result == static_cast<time_t>(-1) && timeVal.tm_yday == -1)) {
        return RuxRaise(interp, {"time value too large/small to represent"},
                        {"CLOCK", "argTooLarge"});
    }
    fields->seconds = static_cast<Rux_WideInt>(result);
    return RUX_OK;
}

// ------------------------------------------------------- dictionary words

ClockClientData *Data(Rux_ClientData clientData) {
    return static_cast<ClockClientData *>(clientData);
}

// A field of a dictionary the library passed in; a missing key is an error
// here, where the reading loop of the library would have met it anyway.
int GetDictInt(Rux_Interp *interp, Rux_Obj *dict, Rux_Obj *key, Rux_WideInt *valuePtr) {
    Rux_Obj *valueObj;
    if (Rux_DictObjGet(interp, dict, key, &valueObj) != RUX_OK) {
        return RUX_ERROR;
    }
    if (valueObj == nullptr) {
        return RuxRaise(interp, {"key \"", Rux_GetString(key), "\" not found in dictionary"},
                        {"CLOCK", "missingKey", Rux_GetString(key)});
    }
    // The value is read as an int and then widened, so later sums and products of these fields
    // have room to spare in 64 bits.
    int value;
    if (Rux_GetIntFromObj(interp, valueObj, &value) != RUX_OK) {
        return RUX_ERROR;
    }
    *valuePtr = value;
    return RUX_OK;
}

int GetDictEra(Rux_Interp *interp, Rux_Obj *dict, ClockClientData *data, int *eraPtr) {
    Rux_Obj *valueObj;
    if (Rux_DictObjGet(interp, dict, data->literals[LIT_ERA], &valueObj) != RUX_OK) {
        return RUX_ERROR;
    }
    if (valueObj == nullptr) {
        return RuxRaise(interp, {"key \"era\" not found in dictionary"},
                        {"CLOCK", "missingKey", "era"});
    }
    // The positions must match kCE and kBCE, because the index found is stored directly as the
    // era.
    static const char *const eras[] = {"CE", "BCE", nullptr};
    return Rux_GetIndexFromObj(interp, valueObj, eras, "era", RUX_EXACT, eraPtr);
}

// A dictionary held elsewhere is duplicated before a change; one that is not shared is altered in
// place and handed back.
Rux_Obj *Unshared(Rux_Obj *dict) { return Rux_IsShared(dict) ? Rux_DuplicateObj(dict) : dict; }

int ReturnDictWithJulianDay(Rux_Interp *interp, Rux_Obj *dict, ClockClientData *data,
                            const ClockFields &fields) {
    // The range is checked before the dictionary is touched, so a failure neither alters the
    // caller's dictionary nor leaves a duplicate behind.
    if (!JulianDayFits(fields.julianDay)) {
        return DateRangeError(interp);
    }
    Rux_Obj *result = Unshared(dict);
    Rux_DictObjPut(nullptr, result, data->literals[LIT_JULIANDAY],
                   Rux_NewWideIntObj(fields.julianDay));
    Rux_SetObjResult(interp, result);
    return RUX_OK;
}

// Read as an int, like the stored day numbers, and widened for comparison with 64-bit days.
int GetChangeover(Rux_Interp *interp, Rux_Obj *objPtr, Rux_WideInt *changeoverPtr) {
    int changeover;
    if (Rux_GetIntFromObj(interp, objPtr, &changeover) != RUX_OK) {
        return RUX_ERROR;
    }
    *changeoverPtr = changeover;
    return RUX_OK;
}

// ---------------------------------------------------------------- commands

int ClockClicksObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const switches[] = {"-milliseconds", "-microseconds", nullptr};
    // 0 and 1 are positions in switches; 2, just past them, means that no switch was given.
    int index = 2;
    if (objc == 2) {
        if (Rux_GetIndexFromObj(interp, objv[1], switches, "switch", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
    } else if (objc != 1) {
        Rux_WrongNumArgs(interp, 1, objv, "?-switch?");
        return RUX_ERROR;
    }
    Rux_WideInt value;
    if (index == 2) {
        value = RuxpGetClicks();
    } else {
        Rux_Time now;
        Rux_GetTime(&now);
        // Seconds are widened before the multiplication, so the product is formed in 64 bits
        // whatever the type of the sec member.
        value = index == 0 ? static_cast<Rux_WideInt>(now.sec) * 1000 + now.usec / 1000
                           : static_cast<Rux_WideInt>(now.sec) * 1000000 + now.usec;
    }
    Rux_SetObjResult(interp, Rux_NewWideIntObj(value));
    return RUX_OK;
}

int ClockGetenvObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "name");
        return RUX_ERROR;
    }
    const char *value = getenv(Rux_GetString(objv[1]));
    // An unset variable gives an empty string, so a script cannot tell it from one that is set but
    // empty.
    Rux_SetObjResult(interp, Rux_NewStringObj(value != nullptr ? value : "", -1));
    return RUX_OK;
}

// One body serves three commands. The reading is a template argument, so each instance is a plain
// function that fits the command table and needs no client data.
template <Rux_WideInt (*Reading)(const Rux_Time &)>
int ClockTimeObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    Rux_Time now;
    Rux_GetTime(&now);
    Rux_SetObjResult(interp, Rux_NewWideIntObj(Reading(now)));
    return RUX_OK;
}

Rux_WideInt Microseconds(const Rux_Time &now) {
    return static_cast<Rux_WideInt>(now.sec) * 1000000 + now.usec;
}
Rux_WideInt Milliseconds(const Rux_Time &now) {
    // Whole milliseconds only: 1 second and 999999 microseconds gives 1999.
    return static_cast<Rux_WideInt>(now.sec) * 1000 + now.usec / 1000;
}
Rux_WideInt Seconds(const Rux_Time &now) { return now.sec; }

// Takes localSeconds from the dictionary and returns the dictionary with seconds added.
int ClockConvertlocaltoutcObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                                 Rux_Obj *const objv[]) {
    ClockClientData *data = Data(clientData);
    if (objc != 4) {
        Rux_WrongNumArgs(interp, 1, objv, "dict tzdata changeover");
        return RUX_ERROR;
    }
    Rux_Obj *dict = objv[1];
    Rux_Obj *secondsObj;
    if (Rux_DictObjGet(interp, dict, data->literals[LIT_LOCALSECONDS], &secondsObj) != RUX_OK) {
        return RUX_ERROR;
    }
    if (secondsObj == nullptr) {
        Rux_SetObjResult(interp,
                         Rux_NewStringObj("key \"localseconds\" not found in dictionary", -1));
        return RUX_ERROR;
    }
    ClockFields fields{};
    Rux_WideInt changeover;
    if (Rux_GetWideIntFromObj(interp, secondsObj, &fields.localSeconds) != RUX_OK ||
        GetChangeover(interp, objv[3], &changeover) != RUX_OK) {
        return RUX_ERROR;
    }
    int rowCount;
    Rux_Obj **rows;
    if (Rux_ListObjGetElements(interp, objv[2], &rowCount, &rows) != RUX_OK) {
        return RUX_ERROR;
    }
    const int code = rowCount == 0
                         ? ConvertLocalToUTCUsingC(interp, &fields, changeover)
                         : ConvertLocalToUTCUsingTable(interp, &fields, rowCount, rows);
    // The converter has already left its message. Neither converter sets tzName, so there is no
    // reference to release.
    if (code != RUX_OK) {
        return code;
    }
    Rux_Obj *result = Unshared(dict);
    Rux_DictObjPut(nullptr, result, data->literals[LIT_SECONDS],
                   Rux_NewWideIntObj(fields.seconds));
    Rux_SetObjResult(interp, result);
    return RUX_OK;
}

// Converts UTC to local seconds, local seconds to a Julian day, and the day to calendar and ISO
// week fields, then returns them all in a new dictionary.
int ClockGetdatefieldsObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                             Rux_Obj *const objv[]) {
    ClockClientData *data = Data(clientData);
    Rux_Obj *const *lit = data->literals;
    if (objc != 4) {
        Rux_WrongNumArgs(interp, 1, objv, "seconds tzdata changeover");
        return RUX_ERROR;
    }
    ClockFields fields{};
    Rux_WideInt changeover;
    // The wide-integer reading wraps words up to 2^64 - 1 round; a clock
    // value must be exact, so any word that needs a big integer is refused.
    const int wideCode = Rux_GetWideIntFromObj(nullptr, objv[1], &fields.seconds);
    // The type is tested after the reading above, and before its code, so that a big integer gets
    // its own message whether or not the reading succeeded.
    if (objv[1]->typePtr == &ruxBignumType) {
        Rux_SetObjResult(interp, lit[LIT_INTEGER_VALUE_TOO_LARGE]);
        return RUX_ERROR;
    }
    if (wideCode != RUX_OK) {
        // The first reading had no interpreter to report to, so it is repeated here to leave the
        // message.
        return Rux_GetWideIntFromObj(interp, objv[1], &fields.seconds);
    }
    if (GetChangeover(interp, objv[3], &changeover) != RUX_OK) {
        return RUX_ERROR;
    }
    int code = ConvertUTCToLocal(interp, &fields, objv[2], changeover);
    if (code == RUX_OK) {
        // Truncation toward zero, in 64 bits: the epoch's Julian second count
        // is added only once the day count is known to leave room for it.
        const Rux_WideInt days = fields.localSeconds / kSecondsPerDay;
        const Rux_WideInt rest = fields.localSeconds % kSecondsPerDay;
        Rux_WideInt julianDay = days + kJulianSecondsOfEpoch / kSecondsPerDay;
        if (julianDay < 0 && rest > 0) {
            julianDay++;
        } else if (julianDay > 0 && rest < 0) {
            // Clock value -1 shows the need: days is 0 and rest is -1, so the sum 2440588 must
            // drop to 2440587, the last day of 1969.
            julianDay--;
        }
        fields.julianDay = julianDay;
        if (!JulianDayFits(fields.julianDay)) {
            code = DateRangeError(interp);
        }
    }
    if (code != RUX_OK) {
        // The conversion may have set the name before it failed, or the day may have been out of
        // range after it succeeded.
        if (fields.tzName != nullptr) {
            Rux_DecrRefCount(fields.tzName);
        }
        return code;
    }
    // GetMonthDay depends on the year, day of year and calendar set by the first call;
    // GetYearWeekDay starts again from julianDay.
    GetGregorianEraYearDay(&fields, changeover);
    GetMonthDay(&fields);
    GetYearWeekDay(&fields, changeover);

    Rux_Obj *dict = Rux_NewDictObj();
    auto put = [&](Literal key, Rux_Obj *value) { Rux_DictObjPut(nullptr, dict, lit[key], value); };
    put(LIT_LOCALSECONDS, Rux_NewWideIntObj(fields.localSeconds));
    put(LIT_SECONDS, Rux_NewWideIntObj(fields.seconds));
    put(LIT_TZNAME, fields.tzName);
    // The structure's own reference goes only after the dictionary has the name; the other way
    // round, the name could be freed before it was stored.
    Rux_DecrRefCount(fields.tzName);
    put(LIT_TZOFFSET, Rux_NewWideIntObj(fields.tzOffset));
    put(LIT_JULIANDAY, Rux_NewWideIntObj(fields.julianDay));
    put(LIT_GREGORIAN, Rux_NewWideIntObj(fields.gregorian));
    put(LIT_ERA, lit[fields.era == kBCE ? LIT_BCE : LIT_CE]);
    put(LIT_YEAR, Rux_NewWideIntObj(fields.year));
    put(LIT_DAYOFYEAR, Rux_NewWideIntObj(fields.dayOfYear));
    put(LIT_MONTH, Rux_NewWideIntObj(fields.month));
    put(LIT_DAYOFMONTH, Rux_NewWideIntObj(fields.dayOfMonth));
    put(LIT_ISO8601YEAR, Rux_NewWideIntObj(fields.iso8601Year));
    put(LIT_ISO8601WEEK, Rux_NewWideIntObj(fields.iso8601Week));
    put(LIT_DAYOFWEEK, Rux_NewWideIntObj(fields.dayOfWeek));
    Rux_SetObjResult(interp, dict);
    return RUX_OK;
}

// Only julianDay is added to the dictionary. Month and year, which the conversion may have carried
// into normal form, are not written back.
int ClockGetjuliandayfromerayearmonthdayObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                                               int objc, Rux_Obj *const objv[]) {
    ClockClientData *data = Data(clientData);
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "dict changeover");
        return RUX_ERROR;
    }
    Rux_Obj *dict = objv[1];
    ClockFields fields{};
    Rux_WideInt changeover;
    if (GetDictEra(interp, dict, data, &fields.era) != RUX_OK ||
        GetDictInt(interp, dict, data->literals[LIT_YEAR], &fields.year) != RUX_OK ||
        GetDictInt(interp, dict, data->literals[LIT_MONTH], &fields.month) != RUX_OK ||
        GetDictInt(interp, dict, data->literals[LIT_DAYOFMONTH], &fields.dayOfMonth) != RUX_OK ||
        GetChangeover(interp, objv[2], &changeover) != RUX_OK) {
        return RUX_ERROR;
    }
    GetJulianDayFromEraYearMonthDay(&fields, changeover);
    return ReturnDictWithJulianDay(interp, dict, data, fields);
}

// Expects era, iso8601Year, iso8601Week and dayOfWeek as keys. The era applies to the ISO year
// here.
int ClockGetjuliandayfromerayearweekdayObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                                              int objc, Rux_Obj *const objv[]) {
    ClockClientData *data = Data(clientData);
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "dict changeover");
        return RUX_ERROR;
    }
    Rux_Obj *dict = objv[1];
    ClockFields fields{};
    Rux_WideInt changeover;
    if (GetDictEra(interp, dict, data, &fields.era) != RUX_OK ||
        GetDictInt(interp, dict, data->literals[LIT_ISO8601YEAR], &fields.iso8601Year) !=
            RUX_OK ||
        GetDictInt(interp, dict, data->literals[LIT_ISO8601WEEK], &fields.iso8601Week) !=
            RUX_OK ||
        GetDictInt(interp, dict, data->literals[LIT_DAYOFWEEK], &fields.dayOfWeek) != RUX_OK ||
        GetChangeover(interp, objv[2], &changeover) != RUX_OK) {
        return RUX_ERROR;
    }
    GetJulianDayFromEraYearWeekDay(&fields, changeover);
    return ReturnDictWithJulianDay(interp, dict, data, fields);
}

// Checks the arguments and returns a list of format, locale and time zone, in that order, with
// defaults for those not given. A repeated option takes its last value.
int ClockParseformatargsObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                               Rux_Obj *const objv[]) {
    ClockClientData *data = Data(clientData);
    Rux_Obj *const *lit = data->literals;
    // The command word and the clock value make two, and each option brings its own value, so an
    // odd count means one is unpaired.
    if (objc < 2 || objc % 2 != 0) {
        Rux_WrongNumArgs(interp, 0, objv,
                         "clock format clockval ?-format string? ?-gmt boolean? "
                         "?-locale LOCALE? ?-timezone ZONE?");
        Rux_SetErrorCode(interp, "CLOCK", "wrongNumArgs", nullptr);
        return RUX_ERROR;
    }
    static const char *const options[] = {"-format", "-gmt", "-locale", "-timezone", nullptr};
    // The order must follow options, since the index found there is switched on and also used as a
    // bit number in saw.
    enum { OPT_FORMAT, OPT_GMT, OPT_LOCALE, OPT_TIMEZONE };
    Rux_Obj *format = lit[LIT__DEFAULT_FORMAT];
    Rux_Obj *locale = lit[LIT_C];
    Rux_Obj *timezone = lit[LIT__EMPTY];
    int gmtFlag = 0;
    // Records which options appeared, which gmtFlag cannot do: -gmt 0 leaves the flag at 0, yet
    // still conflicts with -timezone.
    int saw = 0;
    for (int i = 2; i < objc; i += 2) {
        int optionIndex;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "switch", 0, &optionIndex) != RUX_OK) {
            Rux_SetErrorCode(interp, "CLOCK", "badSwitch", Rux_GetString(objv[i]), nullptr);
            return RUX_ERROR;
        }
        saw |= 1 << optionIndex;
        switch (optionIndex) {
        case OPT_FORMAT:
            format = objv[i + 1];
            break;
        case OPT_GMT:
            if (Rux_GetBooleanFromObj(interp, objv[i + 1], &gmtFlag) != RUX_OK) {
                return RUX_ERROR;
            }
            break;
        case OPT_LOCALE:
            locale = objv[i + 1];
            break;
        case OPT_TIMEZONE:
            timezone = objv[i + 1];
            break;
        }
    }
    // The number is only checked, not returned. The check comes after the option loop, so a bad
    // switch is reported first.
    Rux_WideInt clockVal;
    if (Rux_GetWideIntFromObj(interp, objv[1], &clockVal) != RUX_OK) {
        return RUX_ERROR;
    }
    if ((saw & (1 << OPT_GMT)) && (saw & (1 << OPT_TIMEZONE))) {
        return RuxRaise(interp, lit[LIT_CANNOT_USE_GMT_AND_TIMEZONE], {"CLOCK", "gmtWithTimezone"});
    }
    if (gmtFlag) {
        timezone = lit[LIT_GMT];
    }
    Rux_Obj *result[3] = {format, locale, timezone};
    Rux_SetObjResult(interp, Rux_NewListObj(3, result));
    return RUX_OK;
}

// Runs once for each deleted command. Only the last one drops the literals and frees the block, as
// the others still point to it.
void ClockDeleteCmdProc(Rux_ClientData clientData) {
    ClockClientData *data = Data(clientData);
    if (--data->refCount > 0) {
        return;
    }
    for (Rux_Obj *literal : data->literals) {
        Rux_DecrRefCount(literal);
    }
    Rux_Free(reinterpret_cast<char *>(data));
}

struct ClockCommand {
    const char *name;
    Rux_ObjCmdProc *proc;
};

// Each name is appended to the ::rux::clock:: prefix, and each entry accounts for one reference on
// the shared data.
constexpr ClockCommand kClockCommands[] = {
    {"clicks", ClockClicksObjCmd},
    {"getenv", ClockGetenvObjCmd},
    {"microseconds", ClockTimeObjCmd<Microseconds>},
    {"milliseconds", ClockTimeObjCmd<Milliseconds>},
    {"seconds", ClockTimeObjCmd<Seconds>},
    {"Oldscan", RuxClockOldscanObjCmd},
    {"ConvertLocalToUTC", ClockConvertlocaltoutcObjCmd},
    {"GetDateFields", ClockGetdatefieldsObjCmd},
    {"GetJulianDayFromEraYearMonthDay", ClockGetjuliandayfromerayearmonthdayObjCmd},
    {"GetJulianDayFromEraYearWeekDay", ClockGetjuliandayfromerayearweekdayObjCmd},
    {"ParseFormatArgs", ClockParseformatargsObjCmd},
};

} // namespace

// Returns without creating any command when Rux_IsSafe holds for the interpreter. Otherwise all
// the commands share one data block, whose life ends with the last of them.
void RuxClockInit(Rux_Interp *interp) {
    if (Rux_IsSafe(interp)) {
        return;
    }
    // The memory comes raw from Rux_Alloc, so the count and every literal must be set before the
    // first command can use them. It goes back through Rux_Free in ClockDeleteCmdProc.
    auto *data = reinterpret_cast<ClockClientData *>(Rux_Alloc(sizeof(ClockClientData)));
    data->refCount = 0;
    for (int i = 0; i < LIT__END; i++) {
        data->literals[i] = Rux_NewStringObj(kLiterals[i], -1);
        Rux_IncrRefCount(data->literals[i]);
    }
    std::string name;
    for (const ClockCommand &command : kClockCommands) {
        name = "::rux::clock::";
        name += command.name;
        // Counted before the command is created, so its deletion has a reference to give up.
        data->refCount++;
        Rux_CreateObjCommand(interp, name.c_str(), command.proc, data, ClockDeleteCmdProc);
        RuxLoseWhenSafe(interp, name.c_str());
    }
}
