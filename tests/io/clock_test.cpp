/*
 * Checks the conversion of Unix seconds to UTC calendar fields and the strict parsing of seconds
 * from text. Both tables meet at UNIX_SECONDS_MAX, the last second of the year 9999: it converts,
 * it parses, and one second more is refused.
 */
#include "io/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Clock, UnixSecondsBecomeTheCalendarTime) {
    const struct {
        i64 seconds;
        UtcTime time;
    } cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0}},         // a leap day of a year divisible by 400
        {4107542399, {2100, 2, 28, 23, 59, 59}},     // 2100 is no leap year
        {1700000000, {2023, 11, 14, 22, 13, 20}},
        {UNIX_SECONDS_MAX, {9999, 12, 31, 23, 59, 59}},
    };
    for (const auto& c : cases) {
        const UtcTime t = utc_from_unix_seconds(c.seconds);
        // Both sides are joined into one text, so a mismatch prints the whole date and time.
        EXPECT_EQ(std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
                      std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second),
                  std::to_string(c.time.year) + "-" + std::to_string(c.time.month) + "-" +
                      std::to_string(c.time.day) + " " + std::to_string(c.time.hour) + ":" +
                      std::to_string(c.time.minute) + ":" + std::to_string(c.time.second))
            << c.seconds;
    }
    const OutputMoment fixed{true, 1700000000};
    EXPECT_EQ(output_moment_time(fixed).year, 2023);
}

TEST(Clock, SourceDateEpochTakesOnlyADecimalNumberOfSeconds) {
    const struct {
        const char* text;
        bool valid;
        i64 seconds;
    } cases[] = {
        {"0", true, 0},
        {"1700000000", true, 1700000000},
        {"0001700000000", true, 1700000000},
        {"253402300799", true, UNIX_SECONDS_MAX},
        {"253402300800", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"1e9", false, 0},
        {"12a", false, 0},
    };
    for (const auto& c : cases) {
        // -7 is a marker that no row expects. It must survive a refused text, which shows that the
        // parser stores a result only on success, even after reading valid digits as in 12a.
        i64 seconds = -7;
        EXPECT_EQ(parse_unix_seconds(c.text, &seconds), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(seconds, c.valid ? c.seconds : -7) << '"' << c.text << '"';
    }
    i64 seconds = 0;
    EXPECT_FALSE(parse_unix_seconds(nullptr, &seconds));
}

}  // namespace
