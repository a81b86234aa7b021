// The system date from the Windows clock, in the local time zone Windows keeps.

#include "platform/host_clock.h"

#include <windows.h>

HostDate host_date() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return HostDate{now.wYear, now.wMonth, now.wDay};
}
