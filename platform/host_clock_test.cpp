// Tests that the system date is the local one: two zones 26 hours apart always give
// different dates, each matching the UTC clock shifted by the zone's offset; and that the zone
// is not read again once a date has been taken.

#include "platform/host_clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Puts TZ back as it was, also when an assertion ends the test early.
struct ZoneGuard {
  std::optional<std::string> saved;
  ZoneGuard() {
    if (const char* zone = std::getenv("TZ")) saved = zone;
  }
  ~ZoneGuard() {
    if (saved) {
      setenv("TZ", saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
};

HostDate utc_date_shifted(time_t moment, long offset_seconds) {
  const time_t shifted = moment + offset_seconds;
  struct tm parts {};
  gmtime_r(&shifted, &parts);
  return HostDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

bool same_date(const HostDate& a, const HostDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string shown(const HostDate& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

// The date host_date gives under a zone, checked against the clock read around the call.
HostDate date_in_zone(const char* zone, long offset_seconds) {
  setenv("TZ", zone, 1);
  tzset();
  const time_t before = time(nullptr);
  const HostDate date = host_date();
  const time_t after = time(nullptr);
  const HostDate expected_before = utc_date_shifted(before, offset_seconds);
  const HostDate expected_after = utc_date_shifted(after, offset_seconds);
  EXPECT_TRUE(same_date(date, expected_before) || same_date(date, expected_after))
      << zone << ": got " << shown(date) << ", expected " << shown(expected_before);
  return date;
}

TEST(HostDate, FollowsTheLocalZone) {
  const ZoneGuard guard;
  const HostDate east = date_in_zone("<+14>-14", 14 * 3600L);
  const HostDate west = date_in_zone("<-12>+12", -12 * 3600L);
  date_in_zone("UTC0", 0);
  EXPECT_FALSE(same_date(east, west)) << shown(east);
}

// A run reads the zone once: a TZ changed after the first date is not looked at again.
TEST(HostDate, KeepsTheZoneOfTheFirstDate) {
  const ZoneGuard guard;
  const HostDate east = date_in_zone("<+14>-14", 14 * 3600L);
  setenv("TZ", "<-12>+12", 1);
  const time_t before = time(nullptr);
  const HostDate later = host_date();
  const time_t after = time(nullptr);
  EXPECT_TRUE(same_date(later, utc_date_shifted(before, 14 * 3600L)) ||
              same_date(later, utc_date_shifted(after, 14 * 3600L)))
      << "got " << shown(later) << " after " << shown(east);
}

}  // namespace
