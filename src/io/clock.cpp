/*
 * Copies one platform clock reading into UtcTime, so its fields agree.
 */
#include "io/clock.h"

#include "platform/platform.h"

UtcTime utc_now() {
    const PlatUtcTime now = plat_utc_now();
    return UtcTime{now.year, now.month, now.day, now.hour, now.minute, now.second};
}
