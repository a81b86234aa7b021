// The run: the configuration is loaded and the settings derived once, then every directory
// goes through the stages of the cycle in their fixed order.

#include "generator/run_driver.h"

#include <new>

#include "generator/figure_texts.h"
#include "generator/header_block.h"
#include "generator/header_file.h"
#include "generator/listing_scan.h"
#include "generator/run_state.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

// Longer than a text held in place: built when printed, so that nothing is allocated before the
// run can report a failure.
constexpr const char* PROGRESS_TEXT = "Creating & Updating  ";

void load_configuration() {
  open_file("I", 1, CONFIG_FILE);
  // Line 161 and later have no slot: they are neither read nor checked.
  while (!at_end(1) && run.line_counter < CONFIG_SLOTS) {
    run.line_counter = static_cast<Integer>(run.line_counter + 1);
    read_line(1, run.config[static_cast<std::size_t>(run.line_counter)]);
  }
  close_files();
}

}  // namespace

void derive_settings() {
  const Integer n = round_to_integer(value_of_text(config_line(1)));
  run.dir_count = n;
  // Every setting must lie in slots 0 to 160; a table with a negative bound is refused too.
  if (n + 9 > CONFIG_SLOTS || n < 0)
    raise_failure(Failure::subscript_out_of_range, SITE_RUN_DERIVE);
  run.listing_prefix = config_line(n + 2);
  run.heading_text = config_line(n + 3);
  run.heading_note = config_line(n + 4);
}

void fill_directory_tables() {
  const int n = run.dir_count;
  try {
    run.dir_number.assign(static_cast<std::size_t>(n) + 1, Text());
    run.dir_title.assign(static_cast<std::size_t>(n) + 1, Text());
  } catch (const std::bad_alloc&) {
    raise_failure(Failure::out_of_memory, SITE_RUN_TABLES);
  }
  for (int i = 1; i <= n; ++i) {
    const Text number = integer_text(static_cast<Integer>(i));
    run.dir_number[static_cast<std::size_t>(i)] = middle_part(number, 2, text_length(number) - 1);
  }
  for (int i = 1; i <= n; ++i) run.dir_title[static_cast<std::size_t>(i)] = config_line(i + 1);
}

namespace {

void run_directory_cycle(int d) {
  reset_header_block();
  scan_listing(d);
  make_figure_texts();
  compose_header_block(d);
  const Text name = open_header_file(d);
  print_text(CONSOLE, PROGRESS_TEXT);
  print_line(CONSOLE, name);
  write_header_block();
  run.byte_total = 0;
  run.file_count = 0;
}

}  // namespace

void run_generator() {
  // Every run starts from nothing; a run before it in this process, finished or failed, left
  // its configuration and counters here.
  run = RunState{};
  clear_screen();
  load_configuration();
  derive_settings();
  fill_directory_tables();
  const int n = run.dir_count;
  for (int d = 1; d <= n; ++d) run_directory_cycle(d);
}
