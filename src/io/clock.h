// The time of day, for the time stamps written into output files.
#pragma once
#include "base/types.h"

// Now, in UTC; safe on any thread (gmtime's shared buffer is not used).
UtcTime utc_now();

// Seconds since 1970-01-01 00:00:00 UTC (no leap seconds) as a calendar time, for
// 0 <= seconds <= UNIX_SECONDS_MAX (the end of the year 9999).
inline constexpr i64 UNIX_SECONDS_MAX = 253402300799;
UtcTime utc_from_unix_seconds(i64 seconds);

// The moment written into outputs that carry one (PNG tIME and "Created Time"): the moment
// of writing, or a fixed one (reproducible outputs).
struct OutputMoment {
    bool fixed = false;
    i64 unix_seconds = 0;  // 0 ... UNIX_SECONDS_MAX when fixed
};
UtcTime output_moment_time(OutputMoment moment);

// A decimal integer in 0 ... UNIX_SECONDS_MAX, nothing else (no sign, no spaces), as the
// SOURCE_DATE_EPOCH convention has it. False for anything else.
bool parse_unix_seconds(const char* text, i64* seconds);
