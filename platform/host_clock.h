// The system date, as the local calendar gives it.
#pragma once

struct HostDate {
  int year;
  int month;
  int day;
};

HostDate host_date();
