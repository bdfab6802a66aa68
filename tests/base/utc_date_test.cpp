// The kits' date form across the edges of minutes, days, months, leap years and far years.
#include "base/utc_date.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kelvaris {
namespace {

TEST(FormatUtcDate, DayMonthYearAndTheMinuteInUtc) {
    const struct Case {
        std::uint64_t seconds;
        const char* shown;
    } cases[] = {
        {0, "1 January 1970, 00:00 UTC"},
        {59, "1 January 1970, 00:00 UTC"},  // seconds are dropped, not rounded
        {60, "1 January 1970, 00:01 UTC"},
        {1704067200, "1 January 2024, 00:00 UTC"},  // a year's first minute
        {1704067259, "1 January 2024, 00:00 UTC"},
        {1735689540, "31 December 2024, 23:59 UTC"},  // its last minute
        {1735689599, "31 December 2024, 23:59 UTC"},
        {1735689600, "1 January 2025, 00:00 UTC"},
        {1741165620, "5 March 2025, 09:07 UTC"},      // a single-digit day, hour and minute
        {1709164800, "29 February 2024, 00:00 UTC"},  // a leap day
        {1709251200, "1 March 2024, 00:00 UTC"},
        {951782400, "29 February 2000, 00:00 UTC"},   // every 400 years a century is a leap year
        {4107542399, "28 February 2100, 23:59 UTC"},  // other centuries are not
        {4107542400, "1 March 2100, 00:00 UTC"},
        {253402300799, "31 December 9999, 23:59 UTC"},
        {253402300800, "1 January 10000, 00:00 UTC"},
        {std::numeric_limits<std::uint64_t>::max(), "9 November 584554051223, 07:00 UTC"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_utc_date(c.seconds), c.shown) << c.seconds;
}

}  // namespace
}  // namespace kelvaris
