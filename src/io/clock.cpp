#include "io/clock.h"

#include "platform/platform.h"

UtcTime utc_now() { return plat_utc_now(); }

UtcTime utc_from_unix_seconds(i64 seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds > UNIX_SECONDS_MAX) seconds = UNIX_SECONDS_MAX;
    const i64 days = seconds / 86400;
    const i64 rest = seconds % 86400;
    // Days to the civil date (proleptic Gregorian), counted from 0000-03-01 in eras of
    // 400 years.
    const i64 z = days + 719468;
    const i64 era = z / 146097;
    const i64 doe = z - era * 146097;
    const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const i64 mp = (5 * doy + 2) / 153;
    const i64 day = doy - (153 * mp + 2) / 5 + 1;
    const i64 month = mp < 10 ? mp + 3 : mp - 9;
    const i64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return UtcTime{static_cast<u16>(year), static_cast<u8>(month), static_cast<u8>(day),
                   static_cast<u8>(rest / 3600), static_cast<u8>(rest / 60 % 60), static_cast<u8>(rest % 60)};
}

UtcTime output_moment_time(OutputMoment moment) {
    return moment.fixed ? utc_from_unix_seconds(moment.unix_seconds) : utc_now();
}

bool parse_unix_seconds(const char* text, i64* seconds) {
    if (!text || !seconds || *text == '\0') return false;
    i64 value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > UNIX_SECONDS_MAX) return false;
    }
    *seconds = value;
    return true;
}
