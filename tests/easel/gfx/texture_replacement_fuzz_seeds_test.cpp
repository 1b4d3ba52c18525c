// The seed corpus of the texture_replacement_key fuzz target is built here:
// this test builds it again, checks that every seed's name parses and its
// texture gets the key it is meant to, and compares the seeds with the
// checked-in copies. FERROWICK_WRITE_FUZZ_SEEDS=1 makes it refresh the
// copies instead.
#include "easel/config.h"
#include "easel/gfx/texture_replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx::texture_replacement;
namespace fs = std::filesystem;

// The path starts at a source directory fixed at compile time, so refresh mode deletes and
// rewrites files in the source tree itself.
const fs::path kCorpus = fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus" / "texture_replacement_key";

// Format selectors of the target: its table of formats.
constexpr uint8_t kSelectC4 = 0;
constexpr uint8_t kSelectC8 = 1;
constexpr uint8_t kSelectC14X2 = 2;
constexpr uint8_t kSelectCmpr = 7;

// One input in readable form. Width and height are both stored minus one; entries counts 16-bit
// palette entries, two bytes each in the input. For a colour-indexed seed textureBytes must equal
// the base level size of the texture, or the first test stops.
struct Seed {
  std::string name;
  uint8_t format;
  uint8_t width;  // minus one
  uint8_t height;
  uint8_t tlutName;
  uint8_t tlutFormat;
  uint16_t entries;
  uint32_t textureBytes;
};

// The layout is one length byte, the name, seven bytes of settings with the entry count low byte
// first, the palette and the texels. The length byte limits a name to 255 characters. For
// c8_paletted that is 1 + 48 + 7 + 32 + 32 = 120 bytes.
std::vector<uint8_t> input(const Seed& seed) {
  std::vector<uint8_t> out;
  out.reserve(8 + seed.name.size() + seed.entries * 2u + seed.textureBytes);
  out.push_back(static_cast<uint8_t>(seed.name.size()));
  for (const char c : seed.name) {
    out.push_back(static_cast<uint8_t>(c));
  }
  for (const uint8_t byte : {seed.format, seed.width, seed.height, seed.tlutName, seed.tlutFormat,
                             static_cast<uint8_t>(seed.entries), static_cast<uint8_t>(seed.entries >> 8)}) {
    out.push_back(byte);
  }
  for (uint32_t i = 0; i < seed.entries * 2u; ++i) {
    out.push_back(static_cast<uint8_t>(i * 29 + 1));
  }
  // Gives 2, 9, 3, 10 and so on. As 7 and 13 share no factor, 32 bytes cover every value from 2 to
  // 14.
  for (uint32_t i = 0; i < seed.textureBytes; ++i) {
    out.push_back(static_cast<uint8_t>((i * 7) % 13 + 2));
  }
  return out;
}

// Name and texture of a seed are independent: arb_marker's name says 16x16 in format 6, while its
// texture is an 8x4 C8 one. The map keeps the file names sorted, which the corpus test relies on.
std::map<std::string, Seed> seeds() {
  return {
      {"cmpr_with_marker", {"tex1_64x32_m_0123456789abcdef_14.dds", kSelectCmpr, 7, 7, 0, 0, 0, 32}},
      {"c8_paletted", {"tex1_8x4_00000000deadbeef_0123456789abcdef_9.png", kSelectC8, 7, 3, 2, 1, 16, 32}},
      {"c4_any_data", {"tex1_8x8_$_0000000000000001_8.dds", kSelectC4, 7, 7, 19, 2, 16, 32}},
      {"c14x2_any_palette", {"tex1_4x4_abc_$_10.DDS", kSelectC14X2, 3, 3, 5, 0, 16, 32}},
      {"arb_marker", {"tex1_16x16_1234_6_arb.png", kSelectC8, 7, 3, 3, 0, 4, 32}},
  };
}

// A file that cannot be opened gives an empty vector, which differs from every seed, so a lost
// copy shows up as a mismatch.
std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ReplacementFuzzSeeds, EverySeedIsAValidInput) {
  const EaselInitConfig saved = easel::g_config;
  easel::g_config.textureReplacements = 1;
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  for (const auto& [file, seed] : seeds()) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(parse_replacement_filename(seed.name));
    const std::vector<uint8_t> bytes = input(seed);
    // Palette and texels are cut out of the finished input, not made again, so a slip in its
    // layout would show here.
    const std::vector<uint8_t> palette(bytes.begin() + 8 + static_cast<std::ptrdiff_t>(seed.name.size()),
                                       bytes.begin() + 8 + static_cast<std::ptrdiff_t>(seed.name.size()) +
                                           seed.entries * 2);
    const std::vector<uint8_t> texels(bytes.end() - seed.textureBytes, bytes.end());
    if (seed.format != kSelectCmpr) {
      // Colour-indexed seeds use indices 2 to 14 and carry enough entries
      // for them exactly when they have 16.
      GXTlutObj tlut{};
      register_tlut(&tlut, palette.data(), static_cast<GXTlutFmt>(seed.tlutFormat), seed.entries);
      load_tlut(&tlut, seed.tlutName);
      GXTexObj obj{};
      obj.data = texels.data();
      obj.width = seed.width + 1u;
      obj.height = seed.height + 1u;
      obj.format = seed.format == kSelectC4 ? GX_TF_C4 : seed.format == kSelectC8 ? GX_TF_C8 : GX_TF_C14X2;
      obj.tlut = seed.tlutName;
      ASSERT_EQ(texture_base_level_size(obj.width, obj.height, obj.format), seed.textureBytes);
      // arb_marker has 4 entries for indices up to 14, so it gets no palette hash. C14X2 reads two
      // bytes per index: the first two, 2 and 9, make 0x0209 = 521, far past 16 entries.
      EXPECT_EQ(build_runtime_key(obj).tlutHash != 0, seed.entries == 16 && obj.format != GX_TF_C14X2);
      shutdown();
    }
  }
  easel::g_config = saved;
}

TEST(ReplacementFuzzSeeds, CorpusIsWhatIsBuiltHere) {
  const char* write = std::getenv("FERROWICK_WRITE_FUZZ_SEEDS");
  if (write != nullptr && std::string(write) == "1") {
    // Clearing the folder first also drops copies of seeds no longer in the table, which would
    // otherwise fail the comparison of names.
    fs::remove_all(kCorpus);
    fs::create_directories(kCorpus);
    for (const auto& [file, seed] : seeds()) {
      const std::vector<uint8_t> bytes = input(seed);
      std::ofstream(kCorpus / file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return;
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to match the order of the map.
  // Comparing the lists finds stray files, which the loop over the seeds cannot see.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& [file, seed] : seeds()) {
    expected.push_back(file);
    EXPECT_TRUE(read_bytes(kCorpus / file) == input(seed)) << file << " differs from what is built here";
  }
  EXPECT_EQ(names, expected);
}

}  // namespace
