// The listing scan: every line of a directory's listing file is classified, entry lines are
// counted and their sizes (columns 15 to 21) added, and the total becomes K-bytes.
#pragma once

#include "services/value_conversions.h"

// listing_prefix + "DIR" + dir_number(d)
Text listing_file_name(int d);
void scan_listing(int d);
