#include "runtime/os/runtime_product.h"

#include "runtime/os/runtime_product_testing.h"

namespace {
constexpr RuntimeProduct kThisProduct{0, "Brindlecap: Vesperine"};
// Set only by tests, before the code under test runs.
const RuntimeProduct* g_productOverride = nullptr;
}  // namespace

const RuntimeProduct& RuntimeProduct::Active() {
  return g_productOverride != nullptr ? *g_productOverride : kThisProduct;
}

void SetActiveRuntimeProductForTesting(const RuntimeProduct* product) { g_productOverride = product; }
