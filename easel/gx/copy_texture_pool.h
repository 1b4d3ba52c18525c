// The pool of EFB copy textures that the texture copy keeps for reuse.
#pragma once

namespace easel::gx {

// Drops every pooled texture of that destination, or every one for null.
void prune_copy_texture_pool(const void* destination);

}  // namespace easel::gx
