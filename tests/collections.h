// Collections of files that the end-to-end tests run two builds of the programs over, to
// compare every byte they leave: the example collection, and collections generated from a seed
// (listings with sizes of every form, odd bytes and line ends, files missing or read-only).
#pragma once

#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

// A collection as files and folders below its folder; the folder names of the drives it maps.
struct Collection {
  std::map<std::string, std::string> files;  // "/"-separated path: bytes
  std::vector<std::string> folders;
  std::vector<std::string> read_only;
  std::map<char, std::string> drives;  // letter: folder below the collection's, "" for itself
};

// A host path as wine's drive Z: names it.
std::string wine_path(const std::string& path);
void lay_out(const Collection& collection, const std::string& root);
// Every file and folder below root: files with their bytes, folders with "/".
std::map<std::string, std::string> snapshot(const std::string& root);

struct Outcome {
  RunResult run;
  std::map<std::string, std::string> files;
};

// The program run with options in a fresh copy of the collection, with BEX_DRIVE_<letter> set
// for each drive it maps (in wine's form of the path where wine_drives), and what it left.
Outcome run_in_fresh_copy(const std::string& program, const Collection& collection,
                          RunOptions options, bool wine_drives);

Collection example_collection();
// A listing of random lines: entries with sizes of every form, headings, empty and long lines,
// control and high bytes, line ends of LF or CR alone, and now and then a Ctrl-Z.
std::string random_listing(std::mt19937& random, int lines);
// Collections of up to eight directories under one of a few prefixes, with listings and old
// headers missing, read-only or present at random.
Collection random_collection(unsigned seed);
