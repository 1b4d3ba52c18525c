#include "easel/gfx/gfx.h"

namespace easel::gfx {

// The frame recorder and its caches arrive with the frame-recording issue.
void initialize() {}
void shutdown() {}
void clear_caches() {}

}  // namespace easel::gfx
