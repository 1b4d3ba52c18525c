// The identity digest alone in its object: a test program that runs a main.dol
// of its own defines kLogicDolSha256 itself, and the linker then leaves this
// object out of the archive.
#include "runtime/os/data_sections.h"

#ifndef FERROWICK_LOGIC_DOL_SHA256
#error "FERROWICK_LOGIC_DOL_SHA256 (the digest of the supported main.dol) is set by runtime/os/CMakeLists.txt"
#endif

const std::string_view kLogicDolSha256 = FERROWICK_LOGIC_DOL_SHA256;
