// Stand-in until the bind-group and sampler caches exist: nothing is cached,
// so there is nothing to expire, retire or clear.
#include "easel/gfx/bind_group_cache.h"

#include "easel/stand_in.h"

namespace easel::gfx {

void expire_bind_group_cache() { stand_in::record("expire_bind_group_cache"); }
void release_retired_bind_groups() { stand_in::record("release_retired_bind_groups"); }
void retire_bind_groups() { stand_in::record("retire_bind_groups"); }
void clear_bind_group_caches() { stand_in::record("clear_bind_group_caches"); }

}  // namespace easel::gfx
