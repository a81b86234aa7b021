// Header files as a caller shows them: code page 437 glyphs in UTF-8 with the "@X" colour
// codes applied, for a terminal (ANSI sequences) or as one HTML page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One header file's bytes for a terminal: every row opens with the colour in effect (light
// grey on black at first) and ends with ESC[0m and a line feed.
std::string header_as_ansi(std::string_view bytes);
// One header file's bytes as a <pre> block of the HTML page.
std::string header_as_html_block(std::string_view bytes);
// The page around the blocks.
std::string html_page(const std::vector<std::string>& blocks);

// --show: the header files of BEX.CFG, or the host files named; 1 when one could not be read,
// each such file named on standard error after program_name.
int show_headers(const std::vector<std::string>& files, bool html, const char* program_name);
