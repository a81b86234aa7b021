// The collection check: BEX.CFG and every listing read as a run reads them, regular files
// only, nothing locked or written; what the run will do with each, and the figures it writes.
#pragma once

#include <vector>

#include "services/value_conversions.h"

// How the check writes: lines for people and their editors, or JSON Lines for scripts.
enum class CheckFormat : unsigned char { text, json };

// The whole check: prints the points and the figures; 1 when one point is a finding.
int check_collection(CheckFormat format = CheckFormat::text);

// The header file names of BEX.CFG's directories, read as the check reads it; a failure the
// run would meet in BEX.CFG itself is raised.
std::vector<Text> configured_header_names();
