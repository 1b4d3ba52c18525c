// A texture map's registers written behind the bridge's load memo: by a
// display list on each of its roads or by the pipe. A later load of the
// object the map held before must reach the renderer again, as the console's
// load writes the registers whatever they hold.
#include "easel/gx/fifo/bp.h"
#include "easel/gx/gx_state.h"
#include "runtime/video/tex_obj_load.h"
#include "tests/video/display_list_test_support.h"

namespace dl_test {
namespace {

constexpr uint32_t kObject = 0x80340000;
constexpr uint32_t kTexels = 0x00100000;  // physical, as the record keeps it

// A 64x32 RGBA8 guest texture object with linear filters and clamped wraps,
// in the console's 32-byte layout.
void WriteObject() {
  Memory::Write32(kObject + 0x00, 1u << 4 | 4u << 5);
  Memory::Write32(kObject + 0x04, 0);
  Memory::Write32(kObject + 0x08, 63u | 31u << 10 | uint32_t{GX_TF_RGBA8} << 20);
  Memory::Write32(kObject + 0x0C, kTexels >> 5);
  Memory::Write32(kObject + 0x10, 0);
  Memory::Write32(kObject + 0x14, GX_TF_RGBA8);
  Memory::Write32(kObject + 0x18, 0);
  Memory::Write32(kObject + 0x1C, 2);
}

// The registers the renderer keeps of a map, and the texels it binds.
struct MapRegisters {
  uint32_t mode0, mode1, image0, image3;
  const void* data;
  uint32_t width, height;
  bool operator==(const MapRegisters&) const = default;
};
MapRegisters RegistersOf(uint32_t map) {
  GXFlush();
  easel::gx::fifo::drain();
  const GXTexObj& obj = easel::gx::g_gxState.loadedTexObjs[map];
  return {obj.mode0, obj.mode1, obj.image0, obj.image3, obj.data, obj.width, obj.height};
}

// The BP register of one of a map's four words the renderer keeps: mode 0,
// mode 1, image 0 and image 3.
uint8_t TextureRegister(uint32_t map, uint32_t word) {
  constexpr uint8_t kFirst[] = {0x80, 0x84, 0x88, 0x94};
  return static_cast<uint8_t>(kFirst[word] + (map < 4 ? map : 0x20 + map - 4));
}

class DisplayListTextureTest : public DisplayListTest {};

// Every road a list's texture write takes, then the object the map held
// loaded again: the renderer holds the object's registers, not the list's.
TEST_F(DisplayListTextureTest, ALoadAfterATextureWriteOnEveryRoadReachesTheRenderer) {
  enum class Road { kForwardedUnchanged, kSetUp, kCachedHit, kNested, kInterpreted, kRendererCommands, kPipe };
  struct Case {
    const char* name;
    Road road;
  };
  const Case cases[] = {
      {"a state-only list, forwarded as it stands", Road::kForwardedUnchanged},
      {"a list with a draw, scanned and set up", Road::kSetUp},
      {"the same list called again, from the scan cache", Road::kCachedHit},
      {"a list whose nested list writes the map, flattened", Road::kNested},
      {"a list interpreted", Road::kInterpreted},
      {"a list with a renderer command", Road::kRendererCommands},
      {"the pipe", Road::kPipe},
  };
  for (const Case& c : cases) {
    for (const uint32_t map : {0u, 5u}) {
      for (uint32_t word = 0; word < 4; ++word) {
        SCOPED_TRACE(testing::Message() << c.name << ", map " << map << ", word " << word);
        TearDown();
        SetUp();
        WriteObject();
        Layout(PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 4u << 1));
        GX__LoadTexObj(kObject, map);
        const MapRegisters loaded = RegistersOf(map);
        // A value the load never writes: other wraps and filters, another
        // size, other texels.
        PipeBytes list;
        list.bp(uint32_t{TextureRegister(map, word)} << 24 | 0x0A5A5A);
        if (c.road == Road::kRendererCommands) list.u8(0x50).u16(0x0035);
        if (c.road == Road::kSetUp || c.road == Road::kCachedHit || c.road == Road::kInterpreted) {
          list.draw(0x90, 0, 3);
          for (int i = 0; i < 9; ++i) list.f32(0.25f * i);
        }
        if (c.road == Road::kInterpreted) list.cp(0x70, 1u | 3u << 1);  // the layout changed after its use
        if (c.road == Road::kNested) {
          Put(kNestedList, list.bytes);
          list.bytes.clear();
          CallPacket(list, kNestedList, 5);
          list.draw(0x90, 0, 3);
          for (int i = 0; i < 9; ++i) list.f32(0.25f * i);
        }
        if (c.road == Road::kPipe) {
          StoreBytes(list.bytes);
        } else {
          const Counters called = Call(kList, list.bytes);
          // The road the case names: the list with a renderer command has
          // no draw and goes as it stands too.
          const bool asItStands = c.road == Road::kForwardedUnchanged || c.road == Road::kRendererCommands;
          EXPECT_EQ(asItStands                       ? called.forwardedUnchanged
                    : c.road == Road::kInterpreted ? called.interpreted
                                                   : called.forwardedSetUp,
                    1u);
          if (c.road == Road::kCachedHit) {
            GX__LoadTexObj(kObject, map);
            const Counters again = CallOnly(kList, static_cast<uint32_t>(list.bytes.size()));
            EXPECT_EQ(again.walks, 0u);  // the cache's record
          }
        }
        ASSERT_NE(RegistersOf(map), loaded);
        GX__LoadTexObj(kObject, map);
        EXPECT_EQ(RegistersOf(map), loaded);
      }
    }
  }
}

// A map's word written by the pipe or an interpreted list right after a
// load: the renderer applies it after the load's own words, in the order
// they came.
TEST_F(DisplayListTextureTest, AWriteAfterALoadWinsOnEveryRoad) {
  const struct {
    const char* name;
    bool pipe;
  } cases[] = {{"the pipe", true}, {"a list interpreted", false}};
  for (const auto& c : cases) {
    for (uint32_t word = 0; word < 4; ++word) {
      SCOPED_TRACE(testing::Message() << c.name << ", word " << word);
      TearDown();
      SetUp();
      WriteObject();
      GX__LoadTexObj(kObject, 2);
      const uint32_t write = uint32_t{TextureRegister(2, word)} << 24 | 0x0A5A5A;
      const std::vector<uint8_t> bytes = PipeBytes().bp(write).bytes;
      if (c.pipe) {
        StoreBytes(bytes);
      } else {
        InterpretDisplayList(bytes.data(), static_cast<uint32_t>(bytes.size()));
      }
      const MapRegisters after = RegistersOf(2);
      const uint32_t words[] = {after.mode0, after.mode1, after.image0, after.image3};
      EXPECT_EQ(words[word], write);
    }
  }
}

// The registers whose writes make the bridge forget a map are the ones the
// renderer decodes as that map's, over every BP register.
TEST_F(DisplayListTextureTest, TheBridgeForgetsTheMapTheRendererDecodesABpWriteFor) {
  for (uint32_t reg = 0; reg < 256; ++reg) {
    const easel::gx::fifo::TexRegDesc desc = easel::gx::fifo::decode_tex_bp_reg(reg);
    EXPECT_EQ(TexMapBitOfBpRegister(reg), desc.valid ? 1u << desc.map : 0u) << "register " << reg;
  }
}

}  // namespace
}  // namespace dl_test
