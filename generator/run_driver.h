// The run: the configuration loaded and the settings derived once, then the directory cycle
// that calls every stage in its order.
#pragma once

// Clear the screen, load, derive, fill, and run the cycles 1 to N.
void run_generator();
