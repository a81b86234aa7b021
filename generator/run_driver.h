// The run: the configuration loaded and the settings derived once, then the directory cycle
// that calls every stage in its order.
#pragma once

// Clear the screen, load, derive, fill, and run the cycles 1 to N.
void run_generator();

// Two steps of the run on the lines in run.config, for the collection check: N, listing_prefix
// and the headings, with the failures the run meets there; then dir_number and dir_title.
void derive_settings();
void fill_directory_tables();
