#include "easel/gx/copy_texture_pool.h"

#include "easel/stand_in.h"

#include <fmt/format.h>

namespace easel::gx {

// Stand-in until the texture copy and its pool exist: no pool, nothing to
// drop; the call is recorded.
void prune_copy_texture_pool(const void* destination) {
  stand_in::record("gx::prune_copy_texture_pool", fmt::format("{}", destination));
}

}  // namespace easel::gx
