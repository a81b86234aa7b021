// The host's refusals as the failures of the operation refused: an open, a read or a write, a
// close.

#include "platform/host_files.h"
#include "services/failure.h"
#include "services/text_files.h"
#include "services/text_files_internal.h"

namespace {

// Faults of the device itself read the same whatever the operation.
bool hardware_failure(HostError error, Failure* failure) {
  // The failure is set only where true is returned; callers pass an uninitialised one and must not
  // read it after false.
  switch (error) {
    case HostError::sharing_violation:
    case HostError::write_protected:
      *failure = Failure::permission_denied;
      return true;
    case HostError::io_error:
      *failure = Failure::device_io_error;
      return true;
    case HostError::no_device:
      *failure = Failure::device_unavailable;
      return true;
    case HostError::not_ready:
      *failure = Failure::disk_not_ready;
      return true;
    case HostError::timed_out:
      *failure = Failure::device_timeout;
      return true;
    default:
      return false;
  }
}

}  // namespace

Failure open_failure(HostError error, Failure otherwise) {
  Failure failure;
  if (hardware_failure(error, &failure)) return failure;
  if (error == HostError::no_memory) return Failure::out_of_memory;
  if (error == HostError::path_missing) return Failure::path_not_found;
  if (error == HostError::access_denied) return Failure::path_file_access_error;
  // A missing file ends here, and so takes the caller's answer: file_not_found from an input open.
  return otherwise;
}

Failure create_failure(HostError error) {
  // Sorted out first, as open_failure would turn it into too_many_files.
  if (error == HostError::file_missing) return Failure::file_not_found;
  return open_failure(error, Failure::too_many_files);
}

Failure transfer_failure(HostError error, const ChannelRecord& record) {
  const Failure failure = transfer_refused_failure(error);
  // That value is also the catch-all of transfer_refused_failure, so on a device an error with no
  // case of its own reads as device_io_error.
  if (failure == Failure::path_file_access_error && is_character_device(record)) {
    return Failure::device_io_error;
  }
  return failure;
}

Failure transfer_refused_failure(HostError error) {
  Failure failure;
  if (hardware_failure(error, &failure)) return failure;
  if (error == HostError::no_memory) return Failure::out_of_memory;
  // A full disk would land here too, which is why close_files sorts out disk_full and no_room
  // before asking.
  return Failure::path_file_access_error;
}

Failure open_refused_failure(HostError error, bool output) {
  // For output one call covers opening and creating: except for a missing file, create_failure
  // answers as open_failure does with too_many_files.
  return output ? create_failure(error) : open_failure(error, Failure::file_not_found);
}
