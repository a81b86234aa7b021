// What the value conversions' files share, and their unit test reaches besides the header: a
// text of bytes, and the date layout for a given date.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "services/failure.h"
#include "services/value_conversions.h"

inline Text text_of(const char* bytes, std::size_t length) {
  try {
    return Text(bytes, length);
  } catch (const std::bad_alloc&) {
    raise_failure(Failure::out_of_string_space, SITE_TEXT_STORAGE);
  }
}

// "MM-DD-YYYY" for a given date; date_text() uses it.
std::string date_text_of(int year, int month, int day);
