// Files of the host on Windows, the output side: a file is still written over its old bytes and
// cut, so a failure's close is a close, and a signal leaves no new file to remove.
#include "platform/host_files.h"

void host_abandon(HostHandle handle) {
  host_close(handle);
}

void host_drop_new_files() {}
