// The header file beside the listing file: its name, its opening, and the seven lines written
// whole, the seventh with or without a line end as the program was built.
#pragma once

#include "services/value_conversions.h"

// Set once by the program entry: bex60 ends line 7 bare, bex60x with CR LF.
extern bool line7_line_end;

// listing_prefix + "DIR" + dir_number(d) + ".HED": the listing file's name with ".HED".
Text header_file_name(int d);
// Opens the header file on channel 2 and returns its name for the progress line.
Text open_header_file(int d);
void write_header_block();
