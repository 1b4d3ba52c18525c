// Any bytes as a Riivolution option configuration: parsing and applying it to
// a document never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/disc/riivolution_contract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace RiivolutionContract;
  static const Disc kDocument = *ParseString(
      "<wiidisc version=\"1\"><options><section name=\"Main\"><option name=\"Speed\"><choice><patch id=\"p\"/>"
      "</choice></option><option name=\"Other\" id=\"other\"/></section></options><patch id=\"p\"/></wiidisc>");
  const std::optional<Config> config = ParseConfigString(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  Disc disc = kDocument;
  ApplyConfigDefaults(disc, *config);
  (void)disc.GeneratePatches("HJWD2T");
  return 0;
}
