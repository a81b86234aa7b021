// The seven lines of a header block: the templates in code page 437, and the overlays that
// place the texts, figures, date and colour codes at their columns.
#pragma once

#include "generator/run_state.h"

// How many characters of each text and figure the header shows.
constexpr int HEADING_FIELD_LENGTH = 34;
constexpr int NOTE_FIELD_LENGTH = 14;
constexpr int TITLE_FIELD_LENGTH = 36;
constexpr int COUNT_FIELD_LENGTH = 5;
constexpr int KBYTES_FIELD_LENGTH = 6;

void reset_header_block();
void compose_header_block(int d);
