// The two figure texts, made by writing the figures through their patterns to the scratch
// file "COUNT" and reading its two lines back.
#pragma once

constexpr const char* SCRATCH_FILE = "COUNT";

void make_figure_texts();
