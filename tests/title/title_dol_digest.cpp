// The identity digest of this test program's build: the synthetic title's
// main.dol (synthetic_title.h). Defined here, it keeps the os library's own
// definition (the default build's digest) out of the link.
#include "runtime/os/data_sections.h"
#include "tests/title/synthetic_title.h"

#define SYNTHETIC_TITLE_DOL_SHA256 "b12d612ed660e45ec2a068f98ad90253428af5b17adbcd1174c8565854b90a50"

const std::string_view kLogicDolSha256 = SYNTHETIC_TITLE_DOL_SHA256;
const char* const synthetic_title::kDolSha256 = SYNTHETIC_TITLE_DOL_SHA256;
