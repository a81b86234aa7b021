// The drawing of one header file, for the header show and its unit test.
#pragma once

#include <string>
#include <string_view>

// One header file's bytes for a terminal or a file. Coloured, every row opens with the colour
// in effect (light grey on black at first) and ends with ESC[0m and a line feed; without
// colour the codes are taken out and each row ends with a line feed alone.
std::string header_as_text(std::string_view bytes, bool coloured);
// One header file's bytes as a <pre> block of the HTML page.
std::string header_as_html_block(std::string_view bytes);
