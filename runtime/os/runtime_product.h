// Which product this build is. Parts of the runtime shared with sibling ports
// branch on the kind; this port is always kind 0.
#pragma once

#include <cstdint>

struct RuntimeProduct {
  // 0: the base game; 1: a sibling port's mod-distribution profile.
  uint32_t kind;
  const char* title;

  // The descriptor of this build: kind 0, "Brindlecap: Vesperine".
  static const RuntimeProduct& Active();
};
