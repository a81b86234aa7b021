// Numbers laid out through patterns of "#" and ",": width, grouping, right alignment,
// the "%" overflow mark and the exponential form.
#pragma once

#include <cstdint>

#include "services/value_conversions.h"

// An integer item ("E" in the exponential form) and a real item ("D").
Text format_number(const Text& pattern, std::int64_t value);
Text format_number(const Text& pattern, double value);

// The field, then CR LF, to an open output channel.
void write_number_line(int channel, const Text& pattern, std::int64_t value);
void write_number_line(int channel, const Text& pattern, double value);
