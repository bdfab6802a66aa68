// Dates as the recovery kits show them: "5 March 2026, 09:07 UTC".
#pragma once

#include <cstdint>
#include <string>

namespace kelvaris {

// The day of the month without a leading zero, the month's English name, the year, then the
// hour and minute in UTC with two digits each. The calendar is the proleptic Gregorian one,
// counted in days from 1 January 1970; every value of `unix_seconds` has its date.
std::string format_utc_date(std::uint64_t unix_seconds);

}  // namespace kelvaris
