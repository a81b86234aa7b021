// The two figure texts, made by writing the figures through their patterns to the scratch
// file "COUNT" and reading its two lines back.
#pragma once

constexpr const char* SCRATCH_FILE = "COUNT";
// The patterns of the file count and of the K-bytes figure.
constexpr const char* COUNT_PATTERN = "#,###";
constexpr const char* KBYTES_PATTERN = "##,###";

void make_figure_texts();
