// The time of day, for the time stamps written into output files.
#pragma once
#include "io/types.h"

struct UtcTime {
    u16 year;
    u8 month;   // 1-12
    u8 day;     // 1-31
    u8 hour;
    u8 minute;
    u8 second;  // 0-60
};

// Now, in UTC; safe on any thread (gmtime's shared buffer is not used).
UtcTime utc_now();
