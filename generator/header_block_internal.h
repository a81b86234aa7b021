// The header block's templates, for the header block and its unit test.
#pragma once

#include "generator/run_state.h"

// The seven templates, 82, 102, 94, 106, 94, 130 and 82 bytes of code page 437.
const HeaderBlock& header_templates();
