// The system date from the host clock, in the local time zone.

#include "platform/host_clock.h"

#include <time.h>

HostDate host_date() {
  // The zone is read with the first date alone: a run lasts seconds, and a tzset before each
  // date would look at /etc/localtime again for every header. localtime_r need not read it.
  [[maybe_unused]] static const bool zone_read = [] {
    tzset();
    return true;
  }();
  const time_t now = time(nullptr);
  struct tm parts {};
  localtime_r(&now, &parts);
  return HostDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}
