// The system date from the host clock, in the local time zone.

#include "platform/host_clock.h"

#include <time.h>

HostDate host_date() {
  // localtime_r alone need not notice a changed TZ; tzset makes every call follow it.
  tzset();
  const time_t now = time(nullptr);
  struct tm parts {};
  localtime_r(&now, &parts);
  return HostDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}
