// The text operations: length, parts, overlay, concatenation.

#include <algorithm>
#include <cstddef>
#include <new>

#include "services/failure.h"
#include "services/value_conversions.h"
#include "services/value_conversions_internal.h"

// These functions take positions counted from 1, turn them into zero-based offsets and cut lengths
// down to the bytes that exist. Negative lengths and starts below 1 raise illegal_function_call,
// while a length that is too large is simply shortened. Only overlay writes into its argument, and
// it keeps the target's size unchanged.
Integer text_length(const Text& text) {
  return static_cast<Integer>(text.size());
}

Text left_part(const Text& text, int count) {
  if (count < 0) raise_failure(Failure::illegal_function_call, SITE_LEFT_PART);
  const std::size_t n = std::min(static_cast<std::size_t>(count), text.size());
  return text_of(text.data(), n);
}

Text middle_part(const Text& text, int start, int length) {
  if (length < 0 || start < 1) raise_failure(Failure::illegal_function_call, SITE_MIDDLE_PART);
  const std::size_t first = static_cast<std::size_t>(start) - 1;
  // A start beyond the end gives an empty text, not a failure. Returning here also keeps the
  // unsigned subtraction below from wrapping.
  if (first >= text.size()) return Text();
  const std::size_t n = std::min(static_cast<std::size_t>(length), text.size() - first);
  return text_of(text.data() + first, n);
}

void overlay(Text& target, int start, int length, const Text& source) {
  if (start < 1 || length < 0 || static_cast<std::size_t>(start) > target.size()) {
    raise_failure(Failure::illegal_function_call, SITE_OVERLAY);
  }
  const std::size_t first = static_cast<std::size_t>(start) - 1;
  // The smallest limit wins: overlaying "XYZ" on "abcd" from 4 with length 3 changes one byte,
  // giving "abcX".
  const std::size_t n =
      std::min({static_cast<std::size_t>(length), target.size() - first, source.size()});
  // The source may be the target itself.
  Text::traits_type::move(target.data() + first, source.data(), n);
}

Text concatenate(const Text& a, const Text& b) {
  if (a.size() + b.size() > TEXT_MAX) {
    raise_failure(Failure::illegal_function_call, SITE_CONCATENATE);
  }
  try {
    Text joined;
    joined.reserve(a.size() + b.size());
    joined.append(a).append(b);
    return joined;
  } catch (const std::bad_alloc&) {
    raise_failure(Failure::out_of_string_space, SITE_TEXT_STORAGE);
  }
}
