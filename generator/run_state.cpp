// The one run's state, and the configuration lines read through their slot numbers.

#include "generator/run_state.h"

RunState run;

namespace {

const Text EMPTY_TEXT;

}  // namespace

const Text& config_line(int k) {
  if (k < 0 || k > CONFIG_SLOTS) return EMPTY_TEXT;
  return run.config[static_cast<std::size_t>(k)];
}
