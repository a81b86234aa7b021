// Header files as a caller shows them: code page 437 glyphs in UTF-8 with the "@X" colour
// codes applied, for a terminal (ANSI sequences) or as one HTML page, or taken out.
#pragma once

#include <string>
#include <vector>

// --show's --color: automatic colours standard output only when it is a terminal that takes
// screen controls and NO_COLOR does not ask for none. The HTML page always has its colours.
enum class ShowColour : unsigned char { automatic, always, never };

// --show: the header files of BEX.CFG, or the host files named; 1 when one could not be read,
// each such file named on standard error after program_name.
int show_headers(const std::vector<std::string>& files, bool html, ShowColour colour,
                 const char* program_name);
