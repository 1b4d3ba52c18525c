// For tests only; the program never includes this header.
#pragma once

#include "runtime/os/runtime_product.h"

// Makes RuntimeProduct::Active return `product` (kept by pointer) until the
// next call; null puts this build's own descriptor back.
void SetActiveRuntimeProductForTesting(const RuntimeProduct* product);
