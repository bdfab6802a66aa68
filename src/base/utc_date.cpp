#include "base/utc_date.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace kelvaris {
namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

// Days since 1 January 1970 to the Gregorian date, by 400-year eras of 146097 days counted
// from 1 March of year 0, so that the leap day ends its year.
CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto day_of_era = static_cast<std::uint64_t>(z - era * 146097);  // [0, 146096]
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;  // [0, 399]
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t month_from_march = (5 * day_of_year + 2) / 153;  // [0, 11]
    const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    const auto month =
        static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

}  // namespace

std::string format_utc_date(std::uint64_t unix_seconds) {
    // Whole days fit a signed count for every 64-bit second count.
    const auto days = static_cast<std::int64_t>(unix_seconds / 86400);
    const std::uint64_t second_of_day = unix_seconds % 86400;
    const CivilDate date = civil_from_days(days);
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02u:%02u", static_cast<unsigned>(second_of_day / 3600),
                  static_cast<unsigned>(second_of_day % 3600 / 60));
    std::string text = std::to_string(date.day);
    text += ' ';
    text += kMonths[date.month - 1];
    text += ' ';
    text += std::to_string(date.year);
    text += ", ";
    text += clock;
    text += " UTC";
    return text;
}

}  // namespace kelvaris
