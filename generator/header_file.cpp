// The header file: the seven block lines on channel 2, each whole; only the end of line 7
// differs between the two programs.

#include "generator/header_file.h"

#include "generator/listing_scan.h"
#include "generator/run_state.h"
#include "services/text_files.h"

bool line7_line_end = false;

Text header_file_name(int d) {
  return concatenate(listing_file_name(d), ".HED");
}

Text open_header_file(int d) {
  Text name = header_file_name(d);
  open_file("O", 2, name);
  return name;
}

void write_header_block() {
  for (std::size_t k = 0; k < 6; ++k) print_line(2, run.header_block[k]);
  if (line7_line_end) {
    print_line(2, run.header_block[6]);
  } else {
    print_text(2, run.header_block[6]);
    end_print();
  }
  close_files({2});
}
