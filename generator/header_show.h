// Header files as a caller shows them: code page 437 glyphs in UTF-8 with the "@X" colour
// codes applied, for a terminal (ANSI sequences) or as one HTML page.
#pragma once

#include <string>
#include <vector>

// --show: the header files of BEX.CFG, or the host files named; 1 when one could not be read,
// each such file named on standard error after program_name.
int show_headers(const std::vector<std::string>& files, bool html, const char* program_name);
