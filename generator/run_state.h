// What one run holds: the configuration lines, the settings derived from them, the
// per-directory tables and the figures, texts and header block of the current cycle.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "services/value_conversions.h"

constexpr int CONFIG_SLOTS = 160;
constexpr const char* CONFIG_FILE = "BEX.CFG";

// Slots 1 to 160 hold the configuration lines; slot 0 is never filled.
using ConfigTable = std::array<Text, CONFIG_SLOTS + 1>;

// The seven lines of a header file.
using HeaderBlock = std::array<Text, 7>;

struct RunState {
  ConfigTable config;
  Integer line_counter = 0;
  Integer dir_count = 0;
  Text listing_prefix;
  Text heading_text;
  Text heading_note;
  std::vector<Text> dir_number;  // indices 0 to N; 0 is never filled
  std::vector<Text> dir_title;

  // The cycle's figures and texts, overwritten in every cycle.
  std::int64_t file_count = 0;  // 64 bits: a listing may hold more than 32,767 entries
  double byte_total = 0;
  Text count_text;
  Text kbytes_text;
  HeaderBlock header_block;
};

extern RunState run;

// Configuration line k, the empty text for a line the file did not have.
const Text& config_line(int k);
