// For unit tests that open files through channels: a fresh working folder with the drives and
// channels set up in it, and every channel let go and the folder removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/host_files.h"
#include "services/text_files.h"

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("bex-unit-" + std::to_string(std::random_device()()));
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    old_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    unsetenv("BEX_DRIVE_C");
    ASSERT_TRUE(host_start_files());
    start_text_files();
  }
  void TearDown() override {
    while (int channel = lowest_open_channel()) discard_channel(channel);
    abandon_print();
    std::filesystem::current_path(old_dir);
    // A read-only file stops the removal where the host will not remove one.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
    std::filesystem::remove_all(dir);
  }
  // The host path of a file in the folder.
  std::string at(const std::string& name) const { return (dir / name).string(); }

  std::filesystem::path dir;
  std::filesystem::path old_dir;
};
