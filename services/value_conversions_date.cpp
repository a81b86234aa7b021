// The date as a text, "MM-DD-YYYY", from the system's clock.

#include "platform/host_clock.h"
#include "services/value_conversions.h"
#include "services/value_conversions_internal.h"

namespace {

// Keeps only the last two decimal digits, tens first; a negative value can give characters below
// '0'.
void put_two_digits(char* p, int value) {
  p[0] = static_cast<char>('0' + value / 10 % 10);
  p[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

Text date_text_of(int year, int month, int day) {
  char buffer[10];
  put_two_digits(buffer, month);
  buffer[2] = '-';
  put_two_digits(buffer + 3, day);
  buffer[5] = '-';
  // 1994 goes out as 19 and 94; a fifth digit of the year would be lost.
  put_two_digits(buffer + 6, year / 100);
  put_two_digits(buffer + 8, year % 100);
  // The buffer has no terminator, so its size goes along.
  return text_of(buffer, sizeof buffer);
}

Text date_text() {
  const HostDate today = host_date();
  return date_text_of(today.year, today.month, today.day);
}
