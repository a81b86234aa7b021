// The seven lines of a header block: the templates in code page 437, and the overlays that
// place the texts, figures, date and colour codes at their columns.
#pragma once

#include "generator/run_state.h"

void reset_header_block();
void compose_header_block(int d);
