// What the value conversions' unit test reaches besides the header: the date layout for a
// given date.
#pragma once

#include <string>

// "MM-DD-YYYY" for a given date; date_text() uses it.
std::string date_text_of(int year, int month, int day);
