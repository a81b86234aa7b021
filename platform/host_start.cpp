// The host files' start in either form: memory that runs out while descriptors 0 to 2 and the
// drive map are made is told apart from a setting or a working folder that fails.
#include "platform/host_files.h"

#include <new>

#include "platform/host_files_internal.h"

namespace {

bool start_lacked_memory = false;

}  // namespace

bool host_start_files() {
  start_lacked_memory = false;
  try {
    return host_start_drives();
  } catch (const std::bad_alloc&) {
    start_lacked_memory = true;
    return false;
  }
}

bool host_start_lacked_memory() {
  return start_lacked_memory;
}
