// Texts, 16-bit integers and reals, and the operations that move between them.
// Every failure is raised through raise_failure; no operation changes its arguments first.
#pragma once

#include <cstdint>
#include <string>

// A byte string of 0 to 32,767 code page 437 characters; positions count from 1.
using Text = std::string;
using Integer = std::int16_t;

constexpr std::size_t TEXT_MAX = 32767;

double value_of_text(const Text& text);
// value_of_text on bytes in memory, for callers that hold a span of a larger buffer.
double value_of_bytes(const char* bytes, std::size_t length);
// value_of_bytes for up to eight bytes of blanks and then only digits, as the size columns
// hold them, as a whole number; false for any other bytes, which value_of_bytes then reads.
bool plain_value_of_bytes(const char* bytes, std::size_t length, std::uint32_t* value);

Integer round_to_integer(double value);
double floor_real(double value);
Text integer_text(Integer value);
Integer text_length(const Text& text);
Text left_part(const Text& text, int count);
Text middle_part(const Text& text, int start, int length);
void overlay(Text& target, int start, int length, const Text& source);
Text concatenate(const Text& a, const Text& b);

// "MM-DD-YYYY" of the system date, read at each call.
Text date_text();
