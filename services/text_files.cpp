// Channels: opening under canonical names, the table of open channels, and closing.

#include "services/text_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/host_files.h"
#include "services/failure.h"
#include "services/file_names.h"
#include "services/text_files_internal.h"

// Opens files on numbered channels and closes them, with one record per open channel in a shared
// table; an empty slot is a free channel. An open checks its arguments, makes the name canonical
// against the drives start_text_files recorded, which must therefore run first, and fills the slot
// as its last step, so a failed open leaves the table as it was. A close writes out held output
// before it frees the slot; drop_channel frees it without writing.
ChannelTable channels;

namespace {

DriveTable drives;

// Names differ in case only where the host's working directory does; nothing else is lower case.
bool same_name(const Text& a, const Text& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

ChannelRecord* open_record(int channel) {
  // Slot 0 is unused, so 0 gives null just as 256 or a free channel does.
  if (channel < 1 || channel > CHANNEL_MAX) return nullptr;
  return channels.channel[channel].get();
}

ChannelRecord& record_for_use(int channel, std::uint32_t site) {
  ChannelRecord* record = open_record(channel);
  if (record == nullptr) raise_failure(Failure::bad_file_name_or_number, site);
  return *record;
}

void drop_channel(int channel) {
  // The handle lives in the record, so the host lets go first; references to the record dangle
  // after the reset.
  host_abandon(channels.channel[channel]->handle);
  channels.channel[channel].reset();
}

void start_text_files() {
  drives = DriveTable();
  drives.current_drive = host_current_drive();
  for (int i = 0; i < 26; ++i) {
    std::string directory;
    drives.present[i] = host_current_directory(static_cast<char>('A' + i), &directory);
    drives.current_directory[i] = directory;
  }
}

const DriveTable& drive_table() {
  return drives;
}

namespace {

// The name the last open was given, and whether it reached the host, for last_file_tried.
char given_name[256] = "";
bool host_asked = false;

}  // namespace

// Before any open of a channel, what a look of --check opened last.
const char* last_file_tried() {
  return host_asked || given_name[0] == '\0' ? host_tried_path() : given_name;
}

void open_file(const Text& mode, int channel, const Text& name) {
  // Copied before the checks, so that a refused open can still be named; cut to 255 bytes for the
  // closing NUL.
  const std::size_t kept = std::min(name.size(), sizeof given_name - 1);
  std::memcpy(given_name, name.data(), kept);
  given_name[kept] = '\0';
  host_asked = false;
  // Clearing bit 0x20 folds case: 'o' (0x6F) becomes 'O' (0x4F). Later characters of the mode are
  // ignored.
  const char letter = mode.empty() ? '\0' : static_cast<char>(mode[0] & ~0x20);
  if (letter != 'I' && letter != 'O' && letter != 'R' && letter != 'A' && letter != 'B') {
    raise_failure(Failure::bad_file_mode, SITE_OPEN_FILE);
  }
  // Must come before the table lookup, which indexes by channel without a range check of its own.
  const Text full_name = canonical_name(name, channel, drives);
  if (channels.channel[channel]) raise_failure(Failure::file_already_open, SITE_OPEN_FILE);
  // The system never uses the other modes of the table.
  if (letter != 'I' && letter != 'O') raise_failure(Failure::bad_file_mode, SITE_OPEN_FILE);

  std::unique_ptr<ChannelRecord> record(new (std::nothrow) ChannelRecord);
  if (!record) raise_failure(Failure::out_of_memory, SITE_OPEN_FILE);
  try {
    record->canonical_name = full_name;
  } catch (const std::bad_alloc&) {
    raise_failure(Failure::out_of_memory, SITE_OPEN_FILE);  // the name is part of the record
  }
  record->width = 255;

  HostHandle handle = -1;
  bool character_device = false;
  host_asked = true;
  if (letter == 'I') {
    const HostError error = host_open_input(full_name, &handle, &character_device);
    if (error != HostError::none)
      raise_failure(open_failure(error, Failure::file_not_found), SITE_OPEN_FILE);
    record->mode = MODE_INPUT;
    // Nothing is read yet: fill and position are both 0, so the first end test or read refills and
    // finds an empty file out.
    record->flags = FLAG_DATA_MAY_REMAIN;
  } else {
    // Output may not share a file with any open channel, while two inputs may.
    for (int other = 1; other <= CHANNEL_MAX; ++other) {
      if (channels.channel[other] &&
          same_name(channels.channel[other]->canonical_name, full_name)) {
        raise_failure(Failure::file_already_open, SITE_OPEN_FILE);
      }
    }
    HostError error = host_open_output(full_name, &handle, &character_device);
    if (error == HostError::file_missing) {
      const HostError created = host_create(full_name);
      if (created != HostError::none) raise_failure(create_failure(created), SITE_OPEN_FILE);
      error = host_open_output(full_name, &handle, &character_device);
    }
    if (error != HostError::none)
      raise_failure(open_failure(error, Failure::too_many_files), SITE_OPEN_FILE);
    record->mode = MODE_OUTPUT;
    // The old content is not cut here; the first write_out does that after the new bytes.
    record->flags = FLAG_TRUNCATION_PENDING;
  }
  record->handle = handle;
  if (character_device) {
    record->flags |= FLAG_CHARACTER_DEVICE;
    // With room for one byte, printing "AB" sends A before B is stored, and B at the statement's
    // end.
    record->buffer_size = 1;
  }
  channels.channel[channel] = std::move(record);
}

void close_files(std::initializer_list<int> channels_to_close) {
  // Each round looks up the lowest open channel afresh; a failure raised on the way leaves the
  // higher ones open.
  if (channels_to_close.size() == 0) {
    while (int channel = lowest_open_channel()) close_files({channel});
    return;
  }
  for (int channel : channels_to_close) {
    ChannelRecord* record = open_record(channel);
    if (record == nullptr) continue;
    // Called even with no bytes held, since the pending cut is what empties a file opened and
    // never printed to.
    if (record->mode == MODE_OUTPUT && !is_character_device(*record)) {
      write_out(channel, *record, SITE_CLOSE);
    }
    const bool output = record->mode == MODE_OUTPUT;
    const HostError error = host_close(record->handle);
    // A file written on a remote or full disk may only report its loss here.
    Failure failure = Failure::disk_full;
    if (error != HostError::disk_full && error != HostError::no_room) {
      failure = transfer_failure(error, *record);
    }
    // Freed before the raise, so a failed close is not tried again; output and failure were taken
    // from the record beforehand. An input's close error is passed over.
    channels.channel[channel].reset();
    if (output && error != HostError::none) raise_failure(failure, SITE_CLOSE);
  }
}

int lowest_open_channel() {
  for (int channel = 1; channel <= CHANNEL_MAX; ++channel) {
    if (channels.channel[channel]) return channel;
  }
  // No channel has number 0, so the result serves directly as a loop condition.
  return 0;
}

void abandon_files() {
  while (int channel = lowest_open_channel()) drop_channel(channel);
}

void discard_channel(int channel) {
  // drop_channel dereferences the slot unchecked, so a free or out-of-range channel must stop
  // here.
  if (open_record(channel) != nullptr) drop_channel(channel);
}

bool channel_is_open(int channel) {
  return open_record(channel) != nullptr;
}
