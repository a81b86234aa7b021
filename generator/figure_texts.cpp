// The figure texts: both figures go through their patterns into "COUNT", and its two lines
// are read back, leading blanks and all.

#include "generator/figure_texts.h"

#include "generator/run_state.h"
#include "services/numeric_patterns.h"
#include "services/text_files.h"

void make_figure_texts() {
  open_file("O", 1, SCRATCH_FILE);
  write_number_line(1, COUNT_PATTERN, run.file_count);
  write_number_line(1, KBYTES_PATTERN, run.byte_total);
  close_files({1});
  open_file("I", 1, SCRATCH_FILE);
  read_line(1, run.count_text);
  read_line(1, run.kbytes_text);
  close_files({1});
}
