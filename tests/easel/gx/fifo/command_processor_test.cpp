// The decode loop: results, truncation, unknown bytes and subcommands with
// their message limits, the packets besides draws and registers, Easel
// commands and their readable-range check, statistics and the GPU mutex.
#include "easel/frame_worker.h"
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include "easel/webgpu/device_thread.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace fifo_test {
namespace {

TEST_F(FifoTest, EmptyAndZeroRangesChangeNothing) {
  const uint32_t epoch = g_gxState.stateEpoch;
  EXPECT_EQ(process(nullptr, 0, true), 0u);
  stream.assign(777, 0);
  EXPECT_EQ(run(), 777u);
  EXPECT_EQ(g_gxState.stateEpoch, epoch);
  EXPECT_FALSE(g_gxState.stateDirty);
  EXPECT_TRUE(services.calls.empty());
  EXPECT_TRUE(LogCapture::lines().empty());
}

std::vector<uint8_t> nops_with(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i % 8);  // 0x00-0x07: all no-operations
  }
  return bytes;
}

TEST_F(FifoTest, AnUnknownOpcodeIsDumpedReportedAndSkippedOneByte) {
  stream = nops_with(64);
  stream[20] = 0xC5;
  // A BP load right after it proves decoding resumes at offset 21.
  const uint8_t bp[] = {0x61, 0x51, 0x00, 0x0A, 0xBC};
  std::copy(std::begin(bp), std::end(bp), stream.begin() + 21);
  EXPECT_EQ(run(), 64u);
  EXPECT_EQ(g_gxState.clearDepth, 0x000ABCu);

  std::string dump;
  for (uint32_t i = 4; i <= 36; ++i) {
    dump += i == 20 ? "[c5]" : fmt::format(" {:02x}", stream[i]);
  }
  const auto& lines = LogCapture::lines();
  ASSERT_EQ(lines.size(), 2u) << LogCapture::dump();
  EXPECT_EQ(lines[0].message, "  hex dump (pos 4-36):" + dump);
  EXPECT_EQ(lines[0].level, EASEL_LOG_WARNING);
  EXPECT_EQ(lines[0].module, "easel::gx::fifo");
  EXPECT_EQ(lines[1].message, "command_processor: unknown opcode 0xC5 at pos 20");
}

TEST_F(FifoTest, TheDumpStaysInsideTheRange) {
  stream = {0x02, 0xD0, 0x01};
  run();
  ASSERT_GE(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0].message, "  hex dump (pos 0-2): 02[d0] 01");
}

TEST_F(FifoTest, OnlySixteenUnknownOpcodesAreReported) {
  stream.assign(17, 0x18);
  EXPECT_EQ(run(), 17u);
  EXPECT_EQ(log_count("unknown opcode"), 16u);
  EXPECT_EQ(log_count("hex dump"), 16u);
  EXPECT_EQ(log_count("at pos 15"), 1u);
  EXPECT_EQ(log_count("at pos 16"), 0u);
}

TEST_F(FifoTest, AnUnknownEaselSubcommandStopsDecodingAndConsumesTheRange) {
  writer().easel(0x0023).bp(0x51, 0x000123);
  EXPECT_EQ(run(), stream.size());
  EXPECT_EQ(g_gxState.clearDepth, 0xFFFFFFu) << "a packet after the unknown subcommand was applied";
  EXPECT_EQ(log_count("Unknown Easel subcommand: 0023; stopping FIFO decode"), 1u);
}

TEST_F(FifoTest, ScissorRenderBytesReadLittleEndianAreUnknownAndStop) {
  writer(true).render_scissor(0, 0, 640, 480).bp(0x51, 0x000123);
  EXPECT_EQ(stream[1], 0x00);
  EXPECT_EQ(stream[2], 0x02);
  EXPECT_EQ(run(false), stream.size());
  EXPECT_EQ(log_count("Unknown Easel subcommand: 0200; stopping FIFO decode"), 1u);
  EXPECT_EQ(services.count("set_render_scissor"), 0u);
  EXPECT_EQ(g_gxState.clearDepth, 0xFFFFFFu);

  // Read in the order it was written, it is the scissor.
  EXPECT_EQ(run(true), stream.size());
  EXPECT_EQ(services.calls, std::vector<std::string>{"set_render_scissor 0 0 640 480"});
}

TEST_F(FifoTest, OnlySixteenUnknownSubcommandsAreReported) {
  for (int i = 0; i < 17; ++i) {
    stream.clear();
    writer().easel(0x7000);
    run();
  }
  EXPECT_EQ(log_count("Unknown Easel subcommand"), 16u);
}

// Each packet cut short: decoding stops, the whole range counts as consumed
// and nothing of the packet (nor anything after it) applies.
struct TruncationCase {
  const char* name;
  std::function<void(PacketWriter<ByteVectorSink>&)> write;
  size_t drop;  // bytes cut from the end
};

TEST_F(FifoTest, TruncatedPacketsStopDecodingAndCountAsConsumed) {
  const uint8_t* arenaBytes = arena.bytes.data();
  const TruncationCase cases[] = {
      {"CP load", [](auto& w) { w.cp(kCpArrayStride, 4); }, 1},
      {"BP load", [](auto& w) { w.bp(0x51, 1); }, 1},
      {"XF header", [](auto& w) { w.xf(0x1009, {1}); }, 5},
      {"XF words", [](auto& w) { w.xf(0x1009, {1, 2}); }, 1},
      {"indexed XF load", [](auto& w) { w.xf_indexed(GX_LOAD_INDX_A, 0, 12, 0); }, 2},
      {"display-list call", [](auto& w) { w.call_display_list(0x80001000, 64); }, 3},
      {"Easel subcommand", [](auto& w) { w.easel(kEaselSetRenderViewport); }, 1},
      {"Easel viewport", [](auto& w) { w.render_viewport(0, 0, 640, 480, 0, 1); }, 4},
      {"Easel array", [=](auto& w) { w.array(GX_VA_POS, arenaBytes, 16, false); }, 1},
      {"Easel texture bind", [=](auto& w) { w.bind_texture(0, arenaBytes, 4, 4, GX_TF_I8, 0, false, 1, 1); }, 1},
      {"string length", [](auto& w) { w.easel(kEaselPushDebugGroup).u8(0); }, 0},
      {"string bytes", [](auto& w) { w.push_debug_group("frame"); }, 1},
      {"draw header", [](auto& w) { w.draw(GX_DRAW_QUADS, 0, 4); }, 1},
      {"draw vertices",
       [](auto& w) {
         use_position_color_format(w);
         w.draw(GX_DRAW_QUADS, 0, 4);
         for (int i = 0; i < 64; ++i) w.u8(0);
       },
       1},
  };
  for (const TruncationCase& c : cases) {
    SetUp();
    auto w = writer();
    c.write(w);
    stream.resize(stream.size() - c.drop);
    const uint32_t epochBefore = g_gxState.stateEpoch;
    const std::array<uint32_t, 256> bpBefore = g_gxState.bpRegs;
    const uint64_t drawsBefore = g_statDraws.load();
    EXPECT_EQ(run(), stream.size()) << c.name;
    EXPECT_EQ(g_gxState.bpRegs, bpBefore) << c.name;
    EXPECT_TRUE(services.calls.empty()) << c.name << ": " << services.calls.front();
    if (std::string(c.name) != "draw vertices") {
      EXPECT_EQ(g_gxState.stateEpoch, epochBefore) << c.name;
    } else {
      // The draw is counted before its length is known, then handed to the
      // overrun report.
      EXPECT_EQ(g_statDraws.load(), drawsBefore + 1);
      EXPECT_EQ(log_count("stopping FIFO decode at truncated draw"), 1u);
    }
  }
}

TEST_F(FifoTest, ANestedDisplayListCallIsIgnoredAsOnePacket) {
  writer().call_display_list(0x80123400, 0x400).bp(0x51, 0x000042);
  EXPECT_EQ(run(), stream.size());
  EXPECT_EQ(log_count("Ignoring nested GX_CMD_CALL_DL"), 1u);
  EXPECT_EQ(g_qlnAudit[5], 1u);
  EXPECT_EQ(g_gxState.clearDepth, 0x42u);
}

TEST_F(FifoTest, ArrayBaseRegistersAreRefusedEveryTime) {
  writer().array(GX_VA_POS, arena.bytes.data(), 32, false);
  run();
  const GXState before = g_gxState;
  stream.clear();
  writer().cp(0xA3, 0x00123456).cp(0xA0, 0x00123456);
  run();
  EXPECT_EQ(LogCapture::lines().size(), 2u);
  EXPECT_EQ(log_count("CP_REG_ARRAYBASE_ID is not supported on Easel. Use GX_LOAD_EASEL_ARRAYBASE instead."), 2u);
  EXPECT_EQ(LogCapture::lines()[0].level, EASEL_LOG_ERROR);
  for (size_t a = 0; a < kAttrCount; ++a) {
    EXPECT_EQ(g_gxState.arrays[a].data, before.arrays[a].data);
    EXPECT_EQ(g_gxState.arrays[a].size, before.arrays[a].size);
  }
}

TEST_F(FifoTest, InvalidatingTheVertexCacheDropsTheUploadsOfVertexArraysOnly) {
  for (ArrayState& array : g_gxState.arrays) {
    array.cachedRange = easel::gfx::Range{64, 32};
  }
  const uint32_t uploadEpoch = g_arrayUploadEpoch;
  writer().invalidate_vertex_cache();
  run();
  EXPECT_EQ(g_arrayUploadEpoch, uploadEpoch + 1);
  EXPECT_TRUE(g_gxState.stateDirty);
  for (uint32_t a = 0; a < kAttrCount; ++a) {
    const bool dropped = a >= GX_VA_POS && a <= GX_VA_TEX7;
    EXPECT_EQ(g_gxState.arrays[a].cachedRange == easel::gfx::Range{}, dropped) << "array " << a;
  }
}

TEST_F(FifoTest, IndexedXfLoadsReadTheirArrayElement) {
  // Array 21 (position matrices): element 2 of a 48-byte stride is matrix
  // rows written as floats 1..12, big-endian.
  uint8_t* element = arena.bytes.data() + 2 * 48;
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t bits = __builtin_bswap32(std::bit_cast<uint32_t>(static_cast<float>(i + 1)));
    std::memcpy(element + 4 * i, &bits, 4);
  }
  auto w = writer();
  w.array(GX_POS_MTX_ARRAY, arena.bytes.data(), 3 * 48, false).cp(kCpArrayStride + 12, 48);
  w.xf_indexed(GX_LOAD_INDX_A, 2, 12, 12 * 3);  // into position matrix 3
  run();
  EXPECT_EQ(g_gxState.pnMtx[3].pos.m[0].x, 1.0f);
  EXPECT_EQ(g_gxState.pnMtx[3].pos.m[2].w, 12.0f);
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
}

TEST_F(FifoTest, IndexedXfLoadsOutsideTheirArrayAreSkipped) {
  const struct {
    const char* name;
    uint32_t stride;
    uint16_t index;
    bool setArray;
  } cases[] = {
      {"no array data", 48, 0, false},
      {"stride 0", 0, 0, true},
      {"element past the array's size", 48, 3, true},
  };
  for (const auto& c : cases) {
    SetUp();
    arena.bytes.fill(0xFF);  // a light loaded from here would turn white
    auto w = writer();
    if (c.setArray) {
      w.array(GX_LIGHT_ARRAY, arena.bytes.data(), 3 * 48, false);
    }
    w.cp(kCpArrayStride + 15, c.stride).xf_indexed(GX_LOAD_INDX_D, c.index, 16, 0x600);
    run();
    EXPECT_EQ(g_qlnAudit[4], 1u) << c.name;
    EXPECT_EQ(g_gxState.lights[0].color.x, 0.0f) << c.name;
    EXPECT_EQ(log_count(fmt::format("Skipping indexed XF load with invalid source array: array=24 idx={} stride={} "
                                    "offset={} bytes=64 size={} dst=0x0600",
                                    c.index, c.stride, c.index * c.stride, c.setArray ? 144 : 0)),
              1u)
        << c.name << "\n"
        << LogCapture::dump();
  }
}

TEST_F(FifoTest, EaselCommandsReachTheirServices) {
  uint8_t* copyDestination = arena.bytes.data() + 512;
  writer()
      .render_viewport(10.5f, 20, 640, 480, 0, 1)
      .render_scissor(-4, 8, 320, 240)
      .push_debug_group("shadow pass")
      .insert_debug_marker("")
      .pop_debug_group()
      .evict_texture_object(77)
      .evict_tlut_object(78)
      .evict_copy_texture(copyDestination)
      .invalidate_static_texture_cache();
  EXPECT_EQ(run(), stream.size());
  const std::vector<std::string> expected{
      "set_render_viewport 10.5 20 640 480 0 1",
      "set_render_scissor -4 8 320 240",
      "push_debug_group shadow pass",
      "insert_debug_marker ",
      "pop_debug_group",
      "evict_texture_object 77",
      "evict_tlut_object 78",
      fmt::format("evict_copy_texture {:#x}", reinterpret_cast<uintptr_t>(copyDestination)),
      "invalidate_static_texture_cache",
  };
  EXPECT_EQ(services.calls, expected);
}

TEST_F(FifoTest, ReadStringChecksTheLengthAndBytesFirst) {
  std::vector<uint8_t> bytes;
  packets_into(bytes).string("abc");
  uint32_t pos = 0;
  EXPECT_EQ(read_string(bytes.data(), pos, 5, true), "abc");
  EXPECT_EQ(pos, 5u);
  pos = 0;
  EXPECT_EQ(read_string(bytes.data(), pos, 4, true), std::nullopt);
  EXPECT_EQ(pos, 0u);
  pos = 4;
  EXPECT_EQ(read_string(bytes.data(), pos, 5, true), std::nullopt);
  pos = 0;
  EXPECT_EQ(read_string(bytes.data(), pos, 5, false), std::nullopt) << "length 0x0300 read little-endian";
}

TEST_F(FifoTest, ArraysChangeOnlyWithTheirValues) {
  writer().array(GX_VA_TEX3, arena.bytes.data() + 16, 256, true);
  run();
  const ArrayState& array = g_gxState.arrays[GX_VA_TEX3];
  EXPECT_EQ(array.data, arena.bytes.data() + 16);
  EXPECT_EQ(array.size, 256u);
  EXPECT_TRUE(array.littleEndian);
  const uint32_t epoch = g_gxState.stateEpoch;
  g_gxState.arrays[GX_VA_TEX3].cachedRange = easel::gfx::Range{0, 256};
  settle();
  run();
  EXPECT_EQ(g_gxState.stateEpoch, epoch);
  EXPECT_FALSE(g_gxState.stateDirty);
  EXPECT_EQ(array.cachedRange, (easel::gfx::Range{0, 256}));

  stream.clear();
  writer().array(GX_VA_TEX3, arena.bytes.data() + 16, 256, false);  // byte-order flag 0: big-endian
  run();
  EXPECT_FALSE(array.littleEndian);
  EXPECT_NE(g_gxState.stateEpoch, epoch);
  EXPECT_EQ(array.cachedRange, easel::gfx::Range{});
}

// Display lists hand over one array sized to each list's largest index:
// what this batch uploaded of it serves every shorter stretch.
TEST_F(FifoTest, AShorterArrayOfTheSameDataKeepsTheBatchsUpload) {
  const uint8_t* data = arena.bytes.data() + 16;
  writer().array(GX_VA_POS, data, 256, false);
  run();
  ArrayState& array = g_gxState.arrays[GX_VA_POS];
  // This batch's upload of it, as a draw makes it.
  g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX8;
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 3}, 0, 0, 0, false);
  const easel::gfx::Range upload = array.cachedRange;
  ASSERT_NE(upload, easel::gfx::Range{});
  struct Case {
    const uint8_t* data;
    uint32_t size;
    bool littleEndian;
    bool kept;
  };
  const Case cases[] = {
      {data, 128, false, true},        // shorter: held by the upload
      {data, 256, false, true},        // back to the uploaded length
      {data, 257, false, false},       // longer than the upload
      {data + 4, 64, false, false},    // another start
      {data, 64, true, false},         // another byte order
  };
  for (const Case& c : cases) {
    array.cachedRange = upload;
    array.data = data;
    array.size = 200;
    array.littleEndian = false;
    const uint32_t epoch = g_gxState.stateEpoch;
    g_gxState.stateDirty = false;
    stream.clear();
    writer().array(GX_VA_POS, c.data, c.size, c.littleEndian);
    run();
    EXPECT_EQ(array.size, c.size);
    EXPECT_TRUE(g_gxState.stateDirty) << c.size;
    // Only the byte order is a pipeline-key input (arrays[].littleEndian).
    EXPECT_EQ(g_gxState.stateEpoch != epoch, c.littleEndian) << c.size;
    EXPECT_EQ(array.cachedRange, (c.kept ? upload : easel::gfx::Range{})) << c.size;
  }
}

// An array handed over longer than this batch's upload (as display lists
// do, sized to each list's largest index) is uploaded next with twice the
// last upload, as far as readable memory goes, so that longer stretches to
// come are held too. Another array, or the first upload, takes its size.
TEST_F(FifoTest, AnArrayThatOutgrowsItsUploadIsUploadedTwiceAsLongNext) {
  g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX8;
  const auto hand_over = [this](const uint8_t* data, uint32_t size) {
    stream.clear();
    writer().array(GX_VA_POS, data, size, false);
    run();
  };
  const auto draw = [this]() -> std::string {
    services.clear();
    handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 3}, 0, 0, 0, false);
    for (const std::string& call : services.calls) {
      if (call.rfind("push_storage", 0) == 0) return call;
    }
    return "none";
  };
  const uint8_t* data = arena.bytes.data() + 16;
  struct Step {
    const uint8_t* data;
    uint32_t size;
    const char* upload;
  };
  const uint8_t* nearEnd = arena.bytes.data() + arena.bytes.size() - 700;
  const Step steps[] = {
      {data, 256, "push_storage 256"},      // the first upload: its size
      {data, 200, "none"},                  // held
      {data, 300, "push_storage 512"},      // outgrown: twice the last
      {data, 500, "none"},                  // held by the longer upload
      {data, 2000, "push_storage 2000"},    // more than twice: its size
      {data + 8, 100, "push_storage 100"},  // another start
      {nearEnd, 600, "push_storage 600"},
      {nearEnd, 650, "push_storage 700"},   // twice would pass the arena's end
  };
  for (const Step& step : steps) {
    hand_over(step.data, step.size);
    EXPECT_EQ(draw(), step.upload) << step.size;
  }
}

TEST_F(FifoTest, AnIdenticalTextureBindChangesNothingATlutBindAlwaysMarks) {
  const uint8_t* texels = arena.bytes.data();
  writer().bind_texture(2, texels, 32, 32, GX_TF_I8, 5, false, 9, 1);
  run();
  const GXTexObj& bound = g_gxState.loadedTexObjs[2];
  EXPECT_EQ(bound.data, texels);
  EXPECT_EQ(bound.width, 32u);
  EXPECT_EQ(bound.format, GX_TF_I8);
  EXPECT_EQ(bound.tlut, 5u);
  EXPECT_EQ(bound.id, 9u);
  EXPECT_EQ(bound.generation, 1u);
  EXPECT_EQ(bound.flags, 0);
  EXPECT_TRUE(g_gxState.stateDirty);

  settle();
  run();
  EXPECT_FALSE(g_gxState.stateDirty) << "rebinding the same texture";

  // A texture cache's eviction mark (bit 7) makes the same bind new again;
  // the bind keeps bits 1-6 and takes the mipmap flag.
  g_gxState.loadedTexObjs[2].flags = 0x82;
  run();
  EXPECT_TRUE(g_gxState.stateDirty);
  EXPECT_EQ(bound.flags, 0x02);

  settle();
  stream.clear();
  writer().bind_texture(2, texels, 32, 32, GX_TF_I8, 5, false, 9, 2);
  run();
  EXPECT_TRUE(g_gxState.stateDirty) << "a new generation";

  settle();
  stream.clear();
  writer().bind_tlut(4, texels, GX_TL_RGB5A3, 16, 3, 1);
  g_gxState.tluts[4].flags = 0x81;
  run();
  EXPECT_TRUE(g_gxState.stateDirty);
  EXPECT_EQ(g_gxState.tluts[4].data, texels);
  EXPECT_EQ(g_gxState.tluts[4].format, GX_TL_RGB5A3);
  EXPECT_EQ(g_gxState.tluts[4].entries, 16);
  EXPECT_EQ(g_gxState.tluts[4].flags, 0x01);
  settle();
  run();
  EXPECT_TRUE(g_gxState.stateDirty) << "an unchanged TLUT bind marks the state all the same";
}

TEST_F(FifoTest, BindsOfMapsAndSlotsOutOfRangeAreConsumedAndIgnored) {
  writer()
      .bind_texture(8, arena.bytes.data(), 4, 4, GX_TF_I8, 0, false, 1, 1)
      .bind_tlut(20, arena.bytes.data(), 0, 4, 1, 1)
      .bp(0x51, 0x000321);
  EXPECT_EQ(run(), stream.size());
  EXPECT_EQ(g_gxState.clearDepth, 0x321u);
  for (const GXTlutObj& tlut : g_gxState.tluts) {
    EXPECT_EQ(tlut.data, nullptr);
  }
}

// The mend: array, texture and TLUT commands carry host pointers that the
// bridge forwards from guest lists as they are; only memory registered as
// readable (or null, "none") is taken.
TEST_F(FifoTest, EaselDataOutsideTheReadableRangesIsRefused) {
  const uint8_t* base = arena.bytes.data();
  const uint8_t* outside = base + arena.bytes.size();
  const uint32_t cmprBytes = 2816;  // 64 x 64 CMPR with its mipmaps
  const uint8_t* lastCmpr = outside - cmprBytes;
  const struct {
    const char* name;
    std::function<void(PacketWriter<ByteVectorSink>&)> write;
    std::function<bool()> applied;
  } cases[] = {
      {"array inside", [&](auto& w) { w.array(GX_VA_POS, base, 4096, false); },
       [] { return g_gxState.arrays[GX_VA_POS].size == 4096; }},
      {"array one byte past the end", [&](auto& w) { w.array(GX_VA_POS, base + 1, 4096, false); },
       [] { return g_gxState.arrays[GX_VA_POS].size == 4096; }},
      {"array before the range", [&](auto& w) { w.array(GX_VA_POS, base - 16, 32, false); },
       [] { return g_gxState.arrays[GX_VA_POS].size == 32; }},
      {"array at an address whose end wraps", [&](auto& w) { w.u8(GX_CMD_EASEL).u16(0x10).u64(~0ull - 7).u32(64).u8(0); },
       [] { return g_gxState.arrays[GX_VA_POS].size == 64; }},
      {"null array with a size", [&](auto& w) { w.array(GX_VA_POS, nullptr, 64, false); },
       [] { return g_gxState.arrays[GX_VA_POS].size == 64; }},
      {"mipmapped texture filling the range's end",
       [&](auto& w) { w.bind_texture(0, lastCmpr, 64, 64, GX_TF_CMPR, 0, true, 1, 1); },
       [] { return g_gxState.loadedTexObjs[0].id == 1; }},
      {"mipmapped texture one byte too long",
       [&](auto& w) { w.bind_texture(0, lastCmpr + 1, 64, 64, GX_TF_CMPR, 0, true, 1, 1); },
       [] { return g_gxState.loadedTexObjs[0].id == 1; }},
      {"texture whose size passes 32 bits",
       [&](auto& w) { w.bind_texture(0, base, 0xFFFFFFFF, 0xFFFFFFFF, GX_TF_RGBA8, 0, false, 1, 1); },
       [] { return g_gxState.loadedTexObjs[0].id == 1; }},
      {"null texture", [&](auto& w) { w.bind_texture(0, nullptr, 64, 64, GX_TF_RGBA8, 0, false, 1, 1); },
       [] { return g_gxState.loadedTexObjs[0].id == 1; }},
      {"TLUT inside", [&](auto& w) { w.bind_tlut(0, outside - 512, 0, 256, 1, 1); },
       [] { return g_gxState.tluts[0].id == 1; }},
      {"TLUT two bytes too long", [&](auto& w) { w.bind_tlut(0, outside - 510, 0, 256, 1, 1); },
       [] { return g_gxState.tluts[0].id == 1; }},
  };
  const bool expectApplied[] = {true, false, false, false, true, true, false, false, true, true, false};
  static_assert(std::size(expectApplied) == std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SetUp();
    auto w = writer();
    cases[i].write(w);
    EXPECT_EQ(run(), stream.size()) << cases[i].name;
    EXPECT_EQ(cases[i].applied(), expectApplied[i]) << cases[i].name;
    EXPECT_EQ(log_count("lies outside the readable host ranges"), expectApplied[i] ? 0u : 1u)
        << cases[i].name << "\n"
        << LogCapture::dump();
    EXPECT_EQ(g_gxState.stateDirty, expectApplied[i]) << cases[i].name;
  }
}

TEST_F(FifoTest, WithNoRangeRegisteredNoPointerIsReadableAndOnlySixteenAreReported) {
  const ScopedReadableRanges none({});
  for (int i = 0; i < 17; ++i) {
    writer().array(GX_VA_CLR0, arena.bytes.data(), 4, false);
  }
  run();
  EXPECT_EQ(g_gxState.arrays[GX_VA_CLR0].data, nullptr);
  EXPECT_EQ(log_count("Skipping Easel command 0012"), 16u);
}

TEST_F(FifoTest, AFullStagingBatchReturnsTheDrawsOffset) {
  auto w = writer();
  use_position_color_format(w);
  w.bp(0x51, 0x000001);
  std::vector<uint32_t> offsets;
  for (int d = 0; d < 3; ++d) {
    offsets.push_back(static_cast<uint32_t>(stream.size()));
    w.draw(GX_DRAW_QUADS, 0, 4);
    for (int i = 0; i < 64; ++i) w.u8(0);
  }
  w.bp(0x51, 0x000002);
  services.set_staging_capacity(2 * 64);
  EXPECT_EQ(run(), offsets[2]);
  EXPECT_EQ(g_gxState.clearDepth, 1u);
  // Resuming at the draw after a split decodes the rest.
  services.calls.clear();
  g_gxServices.split_staging_batch();
  EXPECT_EQ(process(stream.data() + offsets[2], static_cast<uint32_t>(stream.size() - offsets[2]), true),
            stream.size() - offsets[2]);
  EXPECT_EQ(g_gxState.clearDepth, 2u);

  // A refused first draw returns 0.
  services.set_staging_capacity(10);
  g_gxServices.split_staging_batch();
  EXPECT_EQ(process(stream.data() + offsets[0], static_cast<uint32_t>(stream.size() - offsets[0]), true), 0u);
}

TEST_F(FifoTest, EveryDrawOpcodeIsCountedOnceSeen) {
  const uint64_t before = g_statDraws.load();
  auto w = writer();
  w.draw(GX_DRAW_POINTS, 0, 0).draw(GX_DRAW_LINES, 1, 0);
  stream.push_back(GX_DRAW_TRIANGLE_FAN);  // a header cut short is counted too
  run();
  EXPECT_EQ(g_statDraws.load(), before + 3);
}

TEST_F(FifoTest, DrawsBeforeAThrowingDecoderAreCounted) {
  Services throwing = g_gxServices;
  throwing.pop_debug_group = [] { throw std::runtime_error("service failed"); };
  const ScopedServices scope(throwing);
  const uint64_t before = g_statDraws.load();
  writer().draw(GX_DRAW_POINTS, 0, 0).draw(GX_DRAW_LINES, 1, 0).pop_debug_group();
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(g_statDraws.load(), before + 2);
}

uint64_t g_fakeNow = 0;
uint64_t fake_clock() { return g_fakeNow += 10; }

TEST_F(FifoTest, OnlyTheOutermostDecodeOfAThreadIsTimed) {
  test_seams::set_clock(fake_clock);
  g_fakeNow = 0;
  const uint64_t totalBefore = g_statProcessTotalNanos.load();
  const uint64_t nanosBefore = g_statProcessNanos.load();
  const uint64_t lockBefore = g_statLockNanos.load();
  stream.push_back(0);
  run();
  // Clock reads: start 10, end 20; the free mutex is not timed.
  EXPECT_EQ(g_statProcessTotalNanos.load() - totalBefore, 10u);
  EXPECT_EQ(g_statProcessNanos.load() - nanosBefore, 10u);
  EXPECT_EQ(g_statLockNanos.load() - lockBefore, 0u);

  // A decode inside a decode (a service that decodes again, as a raw draw
  // that drains the buffer does) adds neither its time nor a wait: the
  // mutex is its thread's already.
  static std::vector<uint8_t>* inner;
  inner = &stream;
  Services nesting = g_gxServices;
  nesting.pop_debug_group = [] { process(inner->data(), 1, true); };
  const ScopedServices scope(nesting);
  std::vector<uint8_t> outer;
  packets_into(outer).pop_debug_group();
  g_fakeNow = 0;
  const uint64_t totalMiddle = g_statProcessTotalNanos.load();
  process(outer.data(), static_cast<uint32_t>(outer.size()), true);
  // Outer: start 10, end 20.
  EXPECT_EQ(g_statProcessTotalNanos.load() - totalMiddle, 10u);
  EXPECT_EQ(t_statDepth, 0);
  test_seams::set_clock(nullptr);
}

// A decode that finds the GPU mutex taken times its wait, whether it needs
// the device turn too (a draw) or the mutex alone (register loads).
TEST_F(FifoTest, ADecodeTimesTheWaitForAMutexAnotherThreadHolds) {
  struct Case {
    const char* what;
    std::function<void(PacketWriter<ByteVectorSink>&)> write;
  };
  const Case cases[] = {
      {"a draw", [](auto& w) { w.draw(GX_DRAW_POINTS, 0, 0); }},
      {"register loads alone", [](auto& w) { w.cp(kCpVcdLo, 1u << 9).xf(0x1009, {1}); }},
  };
  static std::atomic<int> reads{0};
  static std::atomic<bool> release{false};
  // The second read (before the wait) lets the holder go.
  test_seams::set_clock([] {
    if (++reads == 2) release = true;
    return static_cast<uint64_t>(reads.load()) * 10;
  });
  for (const Case& c : cases) {
    stream.clear();
    auto w = writer();
    c.write(w);
    reads = 0;
    release = false;
    std::atomic<bool> held{false};
    std::thread holder([&held] {
      std::lock_guard lock(easel::renderer_gpu_mutex());
      held = true;
      while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    const uint64_t lockBefore = g_statLockNanos.load();
    const uint64_t totalBefore = g_statProcessTotalNanos.load();
    run();
    holder.join();
    // Clock reads: start 10, before the wait 20, after it 30, end 40.
    EXPECT_EQ(g_statLockNanos.load() - lockBefore, 10u) << c.what;
    EXPECT_EQ(g_statProcessTotalNanos.load() - totalBefore, 30u) << c.what;
  }
  test_seams::set_clock(nullptr);
}

TEST_F(FifoTest, DecodingHoldsTheGpuMutexOtherThreadsWait) {
  static bool otherThreadGotIt = true;
  Services probing = g_gxServices;
  probing.pop_debug_group = [] {
    std::thread other([] {
      otherThreadGotIt = easel::renderer_gpu_mutex().try_lock();
      if (otherThreadGotIt) {
        easel::renderer_gpu_mutex().unlock();
      }
    });
    other.join();
  };
  const ScopedServices scope(probing);
  writer().pop_debug_group();
  // The mutex is recursive: a caller that holds it may decode.
  std::lock_guard held(easel::renderer_gpu_mutex());
  run();
  EXPECT_FALSE(otherThreadGotIt);
}

// Another thread holds the device turn for the object's lifetime.
class DeviceTurnHeldElsewhere {
 public:
  DeviceTurnHeldElsewhere()
      : holder_([this] {
          std::lock_guard turn(easel::webgpu::device_thread_lock());
          held_ = true;
          while (!release_) std::this_thread::yield();
        }) {
    while (!held_) std::this_thread::yield();
  }
  ~DeviceTurnHeldElsewhere() {
    release_ = true;
    holder_.join();
  }
  DeviceTurnHeldElsewhere(const DeviceTurnHeldElsewhere&) = delete;
  DeviceTurnHeldElsewhere& operator=(const DeviceTurnHeldElsewhere&) = delete;

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread holder_;
};

// CP and XF register loads alone never reach the device: their decode does
// not wait for the device turn, which the presenter may hold for a whole
// present. A stream with anything else (a BP write may copy the EFB) waits.
TEST_F(FifoTest, RegisterLoadsAloneDecodeWhileAnotherThreadHoldsTheDeviceTurn) {
  struct Case {
    const char* what;
    std::function<void(PacketWriter<ByteVectorSink>&)> write;
    bool waits;
  };
  const Case cases[] = {
      {"CP and XF loads", [](auto& w) { w.cp(kCpVcdLo, 1u << 9).xf(0x1009, {2}).xf(0x0000, std::vector<uint32_t>(12)); },
       false},
      {"an indexed XF load and no-ops", [](auto& w) { w.u8(GX_NOP).u8(GX_LOAD_INDX_A).u32(0).u8(GX_CMD_INVL_VC); }, false},
      {"a BP write among them", [](auto& w) { w.cp(kCpVcdLo, 1u << 9).bp(0xF3, 0x000010); }, true},
      {"a draw", [](auto& w) { w.draw(GX_DRAW_POINTS, 0, 0); }, true},
  };
  for (const Case& c : cases) {
    stream.clear();
    auto w = writer();
    c.write(w);
    std::optional<DeviceTurnHeldElsewhere> turn(std::in_place);
    std::future<uint32_t> decoded = std::async(std::launch::async, [this] { return run(); });
    const std::chrono::milliseconds patience(c.waits ? 100 : 5000);
    const bool done = decoded.wait_for(patience) == std::future_status::ready;
    turn.reset();
    EXPECT_EQ(done, !c.waits) << c.what;
    EXPECT_EQ(decoded.get(), stream.size()) << c.what;
  }
}

// The readable ranges are read for every array, texture and TLUT command:
// reading them, and replacing them, takes the GPU mutex alone, never the
// device turn the presenter may hold for a whole present.
TEST_F(FifoTest, TheReadableRangesAreReadAndReplacedWithoutTheDeviceTurn) {
  const uint8_t* base = arena.bytes.data();
  const struct {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"readable", [base] { return host_range_readable(base, 16); }},
      {"readable extent", [this, base] { return host_range_readable_extent(base) == arena.bytes.size(); }},
      {"copy", [] { return readable_host_ranges().size() == 1; }},
      {"replaced", [this] {
         easel_set_readable_host_ranges(&arenaRange, 1);
         return true;
       }},
  };
  for (const auto& c : cases) {
    std::optional<DeviceTurnHeldElsewhere> turn(std::in_place);
    std::future<bool> answer = std::async(std::launch::async, c.call);
    const bool done = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    turn.reset();
    EXPECT_TRUE(done) << c.what;
    EXPECT_TRUE(answer.get()) << c.what;
  }
}

// A registration replaced on another thread while commands are decoded:
// each command sees the old list or the new one, whole.
TEST_F(FifoTest, CommandsDecodedWhileTheRangesAreReplacedSeeOneListOrTheOther) {
  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    for (uint32_t i = 0; !stop; ++i) {
      easel_set_readable_host_ranges(&arenaRange, i % 2);
    }
  });
  for (uint32_t i = 0; i < 2000; ++i) {
    SetUp();
    writer().array(GX_VA_POS, arena.bytes.data(), 64 + i, false);
    run();
    const uint32_t size = g_gxState.arrays[GX_VA_POS].size;
    EXPECT_TRUE(size == 0 || size == 64 + i) << i;
  }
  stop = true;
  replacer.join();
  easel_set_readable_host_ranges(&arenaRange, 1);
}

TEST_F(FifoTest, TheMutexIsReleasedWhenADecoderThrows) {
  Services throwing = g_gxServices;
  throwing.pop_debug_group = [] { throw std::runtime_error("service failed"); };
  const ScopedServices scope(throwing);
  writer().pop_debug_group();
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(t_statDepth, 0);
  std::thread other([] {
    const bool free = easel::renderer_gpu_mutex().try_lock();
    EXPECT_TRUE(free);
    if (free) {
      easel::renderer_gpu_mutex().unlock();
    }
  });
  other.join();
}

}  // namespace
}  // namespace fifo_test
