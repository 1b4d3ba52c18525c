// The EFB readback's roads and slot state machine without a GPU: a fake
// readback device answers maps with chosen statuses on chosen threads, copy
// textures are records with a size, and a recorder stands in for the
// runtime's guest-write notify hook.
#include "easel/config.h"
#include "easel/gfx/efb_ram_copy.h"
#include "easel/gfx/guest_write.h"
#include "easel/gfx/resolve.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace easel::gfx;
using namespace easel::gfx::efb_ram;
using easel_test::LogCapture;

// The guest-write notifications, as the runtime's hook would see them.
struct Notification {
  const void* pointer;
  uint64_t length;
  // Lets whole lists be compared, which checks address, length, order and number of notifications
  // at once.
  bool operator==(const Notification&) const = default;
};
// Map callbacks run on threads of their own, and several may notify at the same time, so the list
// is touched under this lock.
std::mutex g_notifyMutex;
std::vector<Notification> g_notifications;
void record_notification(const void* pointer, uint64_t length) {
  std::lock_guard lock(g_notifyMutex);
  g_notifications.push_back({pointer, length});
}
// Returns a copy, so a test can compare it without holding the lock.
std::vector<Notification> notifications() {
  std::lock_guard lock(g_notifyMutex);
  return g_notifications;
}

// A copy texture: only its size and format matter to the readback; the fake
// device reads its texels from pixels.
struct FakeTexture {
  std::shared_ptr<TextureRef> ref;
  std::vector<uint8_t> pixels;  // width x height x 4, rows packed
};

// Makes no GPU texture, just a record with a size and a format. The seed shifts every byte, so
// textures with different seeds differ at each position: with seeds 1 and 90 the first bytes are 1
// and 90, the next 8 and 97.
FakeTexture fake_texture(uint32_t width, uint32_t height, uint8_t seed) {
  FakeTexture texture;
  texture.ref = std::make_shared<TextureRef>();
  texture.ref->size = {width, height, 1};
  texture.ref->format = WGPUTextureFormat_RGBA8Unorm;
  texture.pixels.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < texture.pixels.size(); ++i) {
    texture.pixels[i] = static_cast<uint8_t>(seed + i * 7);
  }
  return texture;
}

// What the encoder makes of a texture's texels for a copy.
std::vector<uint8_t> encoded(const FakeTexture& texture, GXTexFmt format, uint32_t width, uint32_t height) {
  // The width and height passed in are the GX size of the copy, while the source size and its row
  // length of width x 4 come from the texture. If the encoder refuses, the test is marked failed
  // and the zeroed buffer is returned.
  std::vector<uint8_t> out(encoded_size(format, width, height));
  EXPECT_TRUE(encode(out.data(), out.size(), format, width, height, texture.pixels.data(), texture.ref->size.width,
                     texture.ref->size.height, texture.ref->size.width * 4, HostPixelOrder::RGBA));
  return out;
}

// Stands for GPU memory with plain bytes, zeroed at creation and readable at any time, whatever
// the state of the map.
class FakeBuffer final : public ReadbackBuffer {
 public:
  explicit FakeBuffer(uint64_t size) : bytes(size) {}
  std::vector<uint8_t> bytes;
};

// Does its copies at once when they are encoded and needs no encoder, so tests pass null. An
// asynchronous map is merely queued, and its slot stays busy until the test calls the callback
// from a thread it chooses. A synchronous map answers immediately with the preset statuses.
// Textures must be registered with show() if their bytes matter.
class FakeReadback final : public ReadbackDevice {
 public:
  struct Map {
    MapCallback callback;
    void* userdata;
  };

  std::shared_ptr<ReadbackBuffer> create_buffer(const char*, uint64_t size) override {
    if (refuseBuffers) {
      return nullptr;
    }
    ++buffersCreated;
    return std::make_shared<FakeBuffer>(size);
  }
  void copy_texture_to_buffer(WGPUCommandEncoder, const TextureRef& source, ReadbackBuffer& buffer,
                              uint32_t bytesPerRow) override {
    std::lock_guard lock(mutex);
    // Recorded before the lookup, so copies_of() also counts requests for textures that were not
    // shown.
    copies.push_back(&source);
    const auto found = pixels.find(&source);
    // A texture that was not shown leaves the buffer as it was, which is enough for tests that
    // look at states and logs alone.
    if (found == pixels.end()) {
      return;
    }
    auto& bytes = static_cast<FakeBuffer&>(buffer).bytes;
    const uint32_t row = source.size.width * 4;
    for (uint32_t y = 0; y < source.size.height; ++y) {
      // Source rows are packed, while buffer rows lie bytesPerRow apart. With 16 texels per row
      // and 256 bytes per buffer row, row 1 is copied from offset 64 to offset 256.
      std::memcpy(bytes.data() + size_t{y} * bytesPerRow, found->second->data() + size_t{y} * row, row);
    }
  }
  void blit(WGPUCommandEncoder, const tex_copy_conv::ConvRequest&) override { ++blits; }
  void map_async(ReadbackBuffer&, uint64_t, MapCallback callback, void* userdata) override {
    std::lock_guard lock(mutex);
    maps.push_back({callback, userdata});
  }
  // The wait status and the map status are set separately, because a wait can end without the map
  // having succeeded. The result is written under its own mutex, as a callback on another thread
  // would have to do.
  WGPUWaitStatus map_and_wait(ReadbackBuffer&, uint64_t, uint64_t timeoutNanos, MapResult& result) override {
    waitTimeout = timeoutNanos;
    std::lock_guard lock(result.mutex);
    result.status = syncMapStatus;
    result.message = syncMessage;
    return syncWait;
  }
  const uint8_t* mapped_range(ReadbackBuffer& buffer, uint64_t) override {
    return static_cast<FakeBuffer&>(buffer).bytes.data();
  }
  void unmap(ReadbackBuffer&) override { ++unmaps; }
  void process_events() override { ++eventRounds; }
  bool has_instance() override { return true; }

  // Answers the oldest unanswered map on a thread of its own.
  void answer_on_thread(WGPUMapAsyncStatus status, const char* message = "") {
    Map map;
    {
      // The lock ends before the callback runs. Holding it across the join would deadlock if the
      // callback reached a method of this device that locks.
      std::lock_guard lock(mutex);
      ASSERT_FALSE(maps.empty());
      map = maps.front();
      maps.erase(maps.begin());
    }
    // Joining means the callback has finished on return, so tests can check guest memory straight
    // away.
    std::thread([map, status, message] { map.callback(status, message, map.userdata); }).join();
  }
  size_t unanswered() {
    std::lock_guard lock(mutex);
    return maps.size();
  }
  size_t copies_of(const TextureRef& texture) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(copies.begin(), copies.end(), &texture));
  }
  // Keeps the addresses of the record and of its pixel vector, so the FakeTexture must neither
  // move nor die while the device may still copy from it.
  void show(const FakeTexture& texture) { pixels[texture.ref.get()] = &texture.pixels; }

  std::mutex mutex;
  std::vector<Map> maps;
  std::vector<const TextureRef*> copies;
  std::map<const TextureRef*, const std::vector<uint8_t>*> pixels;
  bool refuseBuffers = false;
  int buffersCreated = 0;
  int blits = 0;
  int unmaps = 0;
  int eventRounds = 0;
  WGPUWaitStatus syncWait = WGPUWaitStatus_Success;
  WGPUMapAsyncStatus syncMapStatus = WGPUMapAsyncStatus_Success;
  std::string syncMessage;
  uint64_t waitTimeout = 0;
};

class EfbRamSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log settings are global to the process, so they are kept here and put back in
    // TearDown().
    savedCallback_ = easel::g_config.logCallback;
    savedLevel_ = easel::g_config.logLevel;
    easel::g_config.logCallback = &LogCapture::callback;
    easel::g_config.logLevel = EASEL_LOG_DEBUG;
    LogCapture::clear();
    // Slots and pending copies live outside the fixture, so whatever an earlier test left is
    // dropped before the fake device is installed.
    shutdown();
    // An unsupported format is warned about once, so without this reset a test's warnings would
    // depend on which tests ran before it.
    efb_ram::testing::reset_format_warnings();
    efb_ram::testing::set_readback_device(&fake_);
    easel_set_guest_write_hooks(nullptr, record_notification);
    std::lock_guard lock(g_notifyMutex);
    g_notifications.clear();
  }
  void TearDown() override {
    // Runs while the fake is still installed, so the slots go before the device does, and before
    // the left-over maps below are answered.
    shutdown();
    // Maps nobody answered: their callbacks come late and change nothing.
    while (fake_.unanswered() != 0) {
      fake_.answer_on_thread(WGPUMapAsyncStatus_Aborted);
    }
    efb_ram::testing::set_readback_device(nullptr);
    easel_set_guest_write_hooks(nullptr, nullptr);
    // One test sets this global; left on, it would keep later tests off the asynchronous road.
    g_inOffscreen = false;
    easel::g_config.logCallback = savedCallback_;
    easel::g_config.logLevel = savedLevel_;
  }

  // The frame hooks of one frame, in the order the frame worker runs them.
  void run_frame() {
    // The seal has to precede cancel(), which leaves sealed copies alone while the flush list ends
    // up empty. When the four steps are done, each copy that was read has a map waiting in the
    // fake.
    seal_async_downloads();
    cancel();
    encode_async_downloads(nullptr);
    after_submit();
  }

  FakeReadback fake_;
  EaselLogCallback savedCallback_ = nullptr;
  int32_t savedLevel_ = 0;
};

TEST_F(EfbRamSlots, SmallCopiesTakeTheAsynchronousRoadAndLargeOnesWaitForAFlush) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    GXTexFmt format;
    bool offscreen;
    bool async;
  };
  // The limit counts encoded bytes, not texels. I4 packs two texels into a byte, so 32 x 16 / 2 =
  // 256 still fits and 40 x 16 / 2 = 320 does not; 16x16 takes either road, with 128 bytes as I4
  // and 1,024 as RGBA8.
  const Case cases[] = {
      {"16x16 RGBA8 is 1,024 bytes", 16, 16, GX_TF_RGBA8, false, false},
      {"4x4 RGBA8 is 64 bytes", 4, 4, GX_TF_RGBA8, false, true},
      {"8x8 I8 is 64 bytes", 8, 8, GX_TF_I8, false, true},
      {"16x16 I4 is 128 bytes", 16, 16, GX_TF_I4, false, true},
      {"32x16 I4 is 256 bytes, the limit", 32, 16, GX_TF_I4, false, true},
      {"40x16 I4 is 320 bytes", 40, 16, GX_TF_I4, false, false},
      {"offscreen copies never go async", 4, 4, GX_TF_RGBA8, true, false},
  };
  for (const Case& c : cases) {
    // Drops the slot and the pending copy of the previous case, so the counts below belong to this
    // case alone.
    shutdown();
    g_inOffscreen = c.offscreen;
    std::vector<uint8_t> guest(1024, 0x11);
    schedule(guest.data(), c.width, c.height, c.format, fake_texture(c.width, c.height, 0).ref, 0);
    EXPECT_EQ(efb_ram::testing::async_pending_count(), c.async ? 1u : 0u) << c.name;
    EXPECT_EQ(efb_ram::testing::pending_count(), c.async ? 0u : 1u) << c.name;
    // has_pending() speaks for copies that wait for a flush; an asynchronous copy does not count
    // as pending.
    EXPECT_EQ(has_pending(guest.data()), !c.async) << c.name;
    EXPECT_EQ(efb_ram::testing::slot_count(), c.async ? 1u : 0u) << c.name;
  }
}

TEST_F(EfbRamSlots, TheSlotLimitSendsFurtherAddressesToTheFlushListWhichTheSealEmpties) {
  // Slots go by address, so each copy gets its own, 256 bytes apart and well clear of the 64 bytes
  // that one 4x4 RGBA8 copy writes.
  std::vector<uint8_t> guest(600 * 256, 0);
  const FakeTexture texture = fake_texture(4, 4, 0);
  for (size_t i = 0; i < 33; ++i) {
    schedule(guest.data() + i * 256, 4, 4, GX_TF_RGBA8, texture.ref, 0);
  }
  EXPECT_EQ(efb_ram::testing::slot_count(), 32u);
  EXPECT_EQ(efb_ram::testing::async_pending_count(), 32u);
  EXPECT_TRUE(has_pending(guest.data() + 32 * 256)) << "the 33rd address waits for a flush";
  seal_async_downloads();
  cancel();
  EXPECT_FALSE(has_pending(nullptr)) << "the seal drops it";

  // Readback patches may go on making slots up to 512.
  for (size_t i = 32; i < 513; ++i) {
    // The nonzero last argument makes this a readback patch. The 32 slots from before are still
    // held, so indices 32 to 511 bring the count to 512 and index 512 is the first to be turned
    // away.
    schedule(guest.data() + i * 256, 4, 4, GX_TF_RGBA8, texture.ref, 32);
  }
  EXPECT_EQ(efb_ram::testing::slot_count(), 512u);
  EXPECT_EQ(efb_ram::testing::pending_count(), 1u);
  EXPECT_TRUE(has_pending(guest.data() + 512 * 256));
}

TEST_F(EfbRamSlots, ANewAddressIsFilledAtOnceAndGetsItsBytesWhenTheMapAnswers) {
  const FakeTexture texture = fake_texture(4, 4, 3);
  fake_.show(texture);
  // 16 bytes longer than the 64 encoded bytes, to catch a fill or a write that runs too far.
  std::vector<uint8_t> guest(80, 0x11);
  schedule(guest.data(), 4, 4, GX_TF_RGBA8, texture.ref, 0);
  EXPECT_TRUE(std::all_of(guest.begin(), guest.begin() + 64, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(guest[64], 0x11) << "only the encoded size is filled";
  EXPECT_EQ(notifications(), (std::vector<Notification>{{guest.data(), 64}}));

  run_frame();
  // State 2 is a slot whose map is in flight; it returns to 0, idle, once the map has answered.
  EXPECT_EQ(efb_ram::testing::slot_state(guest.data()), 2);
  EXPECT_EQ(efb_ram::testing::maps_in_flight(), 1u);
  fake_.answer_on_thread(WGPUMapAsyncStatus_Success);

  const std::vector<uint8_t> expected = encoded(texture, GX_TF_RGBA8, 4, 4);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), guest.begin()));
  // One notification for the fill and one for the arrival, both with the encoded size and not the
  // buffer's 80 bytes.
  EXPECT_EQ(notifications(), (std::vector<Notification>{{guest.data(), 64}, {guest.data(), 64}}));
  EXPECT_EQ(efb_ram::testing::slot_state(guest.data()), 0);
  EXPECT_EQ(efb_ram::testing::maps_in_flight(), 0u);
  EXPECT_EQ(fake_.unmaps, 1);
}

TEST_F(EfbRamSlots, OfTwoCopiesToOneAddressInAFrameOnlyTheLaterIsRead) {
  const FakeTexture first = fake_texture(8, 8, 1);
  const FakeTexture second = fake_texture(8, 8, 90);
  fake_.show(first);
  fake_.show(second);
  std::vector<uint8_t> guest(64, 0);
  schedule(guest.data(), 8, 8, GX_TF_I8, first.ref, 0);
  // Nothing has been sealed yet, so this copy replaces the pending one for the same address. The
  // first texture is therefore not even copied on the GPU.
  schedule(guest.data(), 8, 8, GX_TF_I8, second.ref, 0);
  EXPECT_EQ(efb_ram::testing::async_pending_count(), 1u);
  run_frame();
  EXPECT_EQ(fake_.copies_of(*first.ref), 0u);
  EXPECT_EQ(fake_.copies_of(*second.ref), 1u);
  fake_.answer_on_thread(WGPUMapAsyncStatus_Success);
  EXPECT_EQ(guest, encoded(second, GX_TF_I8, 8, 8));
}

TEST_F(EfbRamSlots, ACopyToASlotStillMappingIsDroppedAndTheNextFramesCopyArrives) {
  const FakeTexture frame1 = fake_texture(8, 8, 1);
  const FakeTexture frame2 = fake_texture(8, 8, 50);
  const FakeTexture frame3 = fake_texture(8, 8, 99);
  for (const FakeTexture* texture : {&frame1, &frame2, &frame3}) {
    fake_.show(*texture);
  }
  std::vector<uint8_t> guest(64, 0);
  schedule(guest.data(), 8, 8, GX_TF_I8, frame1.ref, 0);
  run_frame();
  // The first frame's map is unanswered, so the slot's buffer is not free. This copy is lost, not
  // queued: when the map answers, guest memory gets frame 1's bytes.
  schedule(guest.data(), 8, 8, GX_TF_I8, frame2.ref, 0);
  run_frame();
  EXPECT_EQ(fake_.copies_of(*frame2.ref), 0u) << "dropped: the slot was still mapping";
  EXPECT_EQ(fake_.unanswered(), 1u);
  fake_.answer_on_thread(WGPUMapAsyncStatus_Success);
  EXPECT_EQ(guest, encoded(frame1, GX_TF_I8, 8, 8));

  // The answer made the slot idle again, so this copy goes through, and with the same size it
  // needs no new buffer.
  schedule(guest.data(), 8, 8, GX_TF_I8, frame3.ref, 0);
  run_frame();
  fake_.answer_on_thread(WGPUMapAsyncStatus_Success);
  EXPECT_EQ(guest, encoded(frame3, GX_TF_I8, 8, 8));
  EXPECT_EQ(fake_.buffersCreated, 1) << "the slot's buffer is reused";
}

TEST_F(EfbRamSlots, AReadbackPatchWritesEachBlockRowAtTheWiderTexturesRowStride) {
  struct Case {
    const char* name;
    uint32_t height;
    std::vector<size_t> rowStarts;
    uint64_t notified;
  };
  // An I8 block is 8x4 texels in 32 bytes. In a texture 32 texels wide, a block row takes 32 x 4 =
  // 128 bytes, so the second row of the 8x8 patch starts at 128. One notification spans both rows
  // with the gap between them: 128 + 32 = 160.
  const Case cases[] = {
      {"8x4 I8: one block row", 4, {0}, 32},
      {"8x8 I8: two block rows", 8, {0, 128}, 160},
  };
  for (const Case& c : cases) {
    shutdown();
    {
      std::lock_guard lock(g_notifyMutex);
      g_notifications.clear();
    }
    const FakeTexture texture = fake_texture(8, c.height, 5);
    fake_.show(texture);
    std::vector<uint8_t> guest(512, 0xAA);
    // The last argument is the width in texels of the wider texture that the patch lies in; 0, as
    // in the other tests, means the copy stands alone.
    schedule(guest.data(), 8, c.height, GX_TF_I8, texture.ref, 32);
    EXPECT_TRUE(notifications().empty()) << c.name << ": patches are not filled";
    run_frame();
    fake_.answer_on_thread(WGPUMapAsyncStatus_Success);

    const std::vector<uint8_t> blocks = encoded(texture, GX_TF_I8, 8, c.height);
    std::vector<uint8_t> expected(512, 0xAA);
    for (size_t row = 0; row < c.rowStarts.size(); ++row) {
      // The encoder packs the block rows 32 bytes apart, while guest memory holds them a full row
      // of the wider texture apart.
      std::copy_n(blocks.begin() + row * 32, 32, expected.begin() + c.rowStarts[row]);
    }
    EXPECT_EQ(guest, expected) << c.name << ": the bytes between the rows are untouched";
    EXPECT_EQ(notifications(), (std::vector<Notification>{{guest.data(), c.notified}})) << c.name;
  }
}

TEST_F(EfbRamSlots, AfterShutdownALateCallbackChangesNothing) {
  const FakeTexture texture = fake_texture(4, 4, 3);
  fake_.show(texture);
  std::vector<uint8_t> guest(64, 0);
  schedule(guest.data(), 4, 4, GX_TF_RGBA8, texture.ref, 0);
  run_frame();
  // The map is still in flight here, so its callback arrives after the slot is gone and must find
  // that out by itself.
  shutdown();
  // Holds the 0xFF fill. The texture is shown to the fake, so its encoded bytes would differ and a
  // late write would be noticed.
  const std::vector<uint8_t> before = guest;
  const size_t notified = notifications().size();
  fake_.answer_on_thread(WGPUMapAsyncStatus_Success);
  EXPECT_EQ(guest, before);
  EXPECT_EQ(notifications().size(), notified);
  // The late callback must leave the buffer alone too, not just guest memory.
  EXPECT_EQ(fake_.unmaps, 0);
  EXPECT_EQ(efb_ram::testing::slot_count(), 0u);
}

TEST_F(EfbRamSlots, AFailedMapIsReportedAndLeavesTheSlotIdle) {
  struct Case {
    WGPUMapAsyncStatus status;
    const char* warning;  // null: silent
  };
  // Aborted and cancelled maps are what ending a device or an instance brings about, so they are
  // silent. The value 9 has no name to print, which leaves the gap before the colon in its
  // message.
  const Case cases[] = {
      {WGPUMapAsyncStatus_Error, "Async EFB RAM readback mapping failed Error: device said no"},
      {WGPUMapAsyncStatus_Aborted, nullptr},
      {WGPUMapAsyncStatus_CallbackCancelled, nullptr},
      {static_cast<WGPUMapAsyncStatus>(9), "Async EFB RAM readback mapping failed : device said no"},
  };
  for (const Case& c : cases) {
    shutdown();
    // The silent cases expect an empty log at debug level, so lines from earlier cases must go
    // first.
    LogCapture::clear();
    const FakeTexture texture = fake_texture(4, 4, 3);
    std::vector<uint8_t> guest(64, 0);
    schedule(guest.data(), 4, 4, GX_TF_RGBA8, texture.ref, 0);
    run_frame();
    fake_.answer_on_thread(c.status, "device said no");
    // A failed map must free the slot as a successful one does, or later copies to this address
    // would be dropped as still mapping.
    EXPECT_EQ(efb_ram::testing::slot_state(guest.data()), 0) << static_cast<int>(c.status);
    EXPECT_TRUE(std::all_of(guest.begin(), guest.end(), [](uint8_t b) { return b == 0xFF; }))
        << "nothing but the fill was written";
    if (c.warning != nullptr) {
      EXPECT_TRUE(LogCapture::contains("easel::gfx::efb_ram", c.warning)) << LogCapture::dump();
    } else {
      EXPECT_EQ(LogCapture::dump(), "") << static_cast<int>(c.status);
    }
  }
}

TEST_F(EfbRamSlots, AFlushWritesTheBytesOfTheCopiesItWasAskedFor) {
  const FakeTexture first = fake_texture(16, 16, 1);
  const FakeTexture second = fake_texture(16, 16, 60);
  fake_.show(first);
  fake_.show(second);
  std::vector<uint8_t> one(1024, 0);
  std::vector<uint8_t> two(1024, 0);
  schedule(one.data(), 16, 16, GX_TF_RGBA8, first.ref, 0);
  schedule(two.data(), 16, 16, GX_TF_RGBA8, second.ref, 0);

  // A flush has three steps in a fixed order: choose the copies, encode them, then wait and write
  // guest memory. An address chooses its own copy; null chooses all that are pending.
  ASSERT_TRUE(prepare_downloads(two.data()));
  encode_downloads(nullptr, two.data());
  EXPECT_TRUE(has_pending(one.data())) << "the other copy stays pending";
  EXPECT_TRUE(complete_downloads());
  EXPECT_EQ(two, encoded(second, GX_TF_RGBA8, 16, 16));
  EXPECT_EQ(notifications(), (std::vector<Notification>{{two.data(), 1024}}));
  // The wait is bounded at 5,000,000,000 ns, which is five seconds.
  EXPECT_EQ(fake_.waitTimeout, 5'000'000'000ull);
  // Still zero and not 0xFF: copies on the flush road are not filled in advance.
  EXPECT_TRUE(std::all_of(one.begin(), one.end(), [](uint8_t b) { return b == 0; }));

  ASSERT_TRUE(prepare_downloads(nullptr));
  encode_downloads(nullptr, nullptr);
  EXPECT_TRUE(complete_downloads());
  EXPECT_EQ(one, encoded(first, GX_TF_RGBA8, 16, 16));
  EXPECT_FALSE(has_pending(nullptr));
  // With nothing pending there is nothing to prepare, and the caller learns so from the false.
  EXPECT_FALSE(prepare_downloads(nullptr));
}

TEST_F(EfbRamSlots, AFlushThatCannotReadBackFails) {
  struct Case {
    const char* name;
    WGPUWaitStatus wait;
    WGPUMapAsyncStatus map;
    bool refuseBuffers;
    const char* error;
  };
  // The 4,096 bytes come from the row alignment of buffer copies: 16 texels x 4 = 64 bytes,
  // rounded up to 256, times 16 rows.
  const Case cases[] = {
      {"the wait times out", WGPUWaitStatus_TimedOut, WGPUMapAsyncStatus_CallbackCancelled, false,
       "EFB RAM readback failed wait=TimedOut map=CallbackCancelled message="},
      {"the map fails", WGPUWaitStatus_Success, WGPUMapAsyncStatus_Error, false,
       "EFB RAM readback failed wait=Success map=Error message=lost"},
      {"no readback buffer", WGPUWaitStatus_Success, WGPUMapAsyncStatus_Success, true,
       "EFB RAM copy readback buffer of 4096 bytes could not be created"},
  };
  for (const Case& c : cases) {
    LogCapture::clear();
    fake_.syncWait = c.wait;
    fake_.syncMapStatus = c.map;
    fake_.syncMessage = "lost";
    fake_.refuseBuffers = c.refuseBuffers;
    const FakeTexture texture = fake_texture(16, 16, 1);
    std::vector<uint8_t> guest(1024, 0x33);
    schedule(guest.data(), 16, 16, GX_TF_RGBA8, texture.ref, 0);
    // Succeeds even when buffers are refused; the failure surfaces in complete_downloads().
    ASSERT_TRUE(prepare_downloads(nullptr)) << c.name;
    encode_downloads(nullptr, nullptr);
    EXPECT_FALSE(complete_downloads()) << c.name;
    EXPECT_TRUE(LogCapture::contains("easel::gfx::efb_ram", c.error)) << c.name << "\n" << LogCapture::dump();
    // A failed flush leaves guest memory as it was, without a partial write or a fill.
    EXPECT_TRUE(std::all_of(guest.begin(), guest.end(), [](uint8_t b) { return b == 0x33; })) << c.name;
    // The failed copy is dropped rather than kept for another try, so each case starts with an
    // empty list.
    EXPECT_FALSE(has_pending(nullptr)) << c.name;
  }
  // The next flush starts clean.
  fake_.syncWait = WGPUWaitStatus_Success;
  fake_.syncMapStatus = WGPUMapAsyncStatus_Success;
  fake_.refuseBuffers = false;
  // With no batch outstanding this succeeds, which shows that the earlier failure is not carried
  // over.
  EXPECT_TRUE(complete_downloads());
}

TEST_F(EfbRamSlots, ACopyInAFormatTheEncoderCannotWriteWarnsOnceAndIsNotMirrored) {
  std::vector<uint8_t> guest(64, 0x44);
  const FakeTexture texture = fake_texture(8, 8, 0);
  // Z8 comes twice to show that the warning is given once per format: four copies, three warnings.
  for (GXTexFmt format : {GX_TF_Z8, GX_TF_Z8, GX_CTF_YUVA8, GX_CTF_Z16L}) {
    schedule(guest.data(), 8, 8, format, texture.ref, 0);
  }
  run_frame();
  EXPECT_TRUE(std::all_of(guest.begin(), guest.end(), [](uint8_t b) { return b == 0x44; }));
  EXPECT_TRUE(notifications().empty());
  // The format is rejected before a slot is made or a fill is written, so both roads stay empty.
  EXPECT_EQ(efb_ram::testing::slot_count(), 0u);
  EXPECT_FALSE(has_pending(nullptr));
  std::vector<std::string> warnings;
  for (const easel_test::LogLine& line : LogCapture::lines()) {
    warnings.push_back(line.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"Unsupported CPU-visible EFB copy format 0x11",
                                                "Unsupported CPU-visible EFB copy format 0x26",
                                                "Unsupported CPU-visible EFB copy format 0x3c"}));
}

TEST_F(EfbRamSlots, MapsAnsweredOnOtherThreadsWhileTheNextFrameIsRecorded) {
  // Sixteen addresses, three frames; each frame's maps are answered on
  // their own threads while the next frame schedules and seals.
  std::vector<FakeTexture> textures;
  for (uint8_t i = 0; i < 16; ++i) {
    textures.push_back(fake_texture(4, 4, static_cast<uint8_t>(i * 11)));
  }
  // Registered in a second loop because show() keeps addresses into the vector, and push_back
  // above may move its elements.
  for (const FakeTexture& texture : textures) {
    fake_.show(texture);
  }
  std::vector<uint8_t> guest(16 * 64, 0);
  for (int frame = 0; frame < 3; ++frame) {
    for (size_t i = 0; i < textures.size(); ++i) {
      schedule(guest.data() + i * 64, 4, 4, GX_TF_RGBA8, textures[i].ref, 0);
    }
    run_frame();
    std::vector<FakeReadback::Map> maps;
    {
      std::lock_guard lock(fake_.mutex);
      // Takes the maps out of the fake, so the callbacks run without its mutex held and TearDown()
      // does not answer them a second time.
      maps.swap(fake_.maps);
    }
    std::vector<std::thread> threads;
    for (const FakeReadback::Map& map : maps) {
      threads.emplace_back([map] { map.callback(WGPUMapAsyncStatus_Success, "", map.userdata); });
    }
    seal_async_downloads();  // the next frame, with nothing new yet
    // Joined before the loop schedules again, so the slots are idle by then and no copy of the
    // next frame is dropped.
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  for (size_t i = 0; i < textures.size(); ++i) {
    const std::vector<uint8_t> expected = encoded(textures[i], GX_TF_RGBA8, 4, 4);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), guest.begin() + static_cast<ptrdiff_t>(i * 64))) << i;
  }
  EXPECT_EQ(efb_ram::testing::maps_in_flight(), 0u);
}

TEST(EfbRamDeathTest, EncodingWhileDownloadsAreOutstandingEndsTheProgram) {
  // The child process runs the test binary afresh instead of forking in place, which matters
  // because other tests here start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second encode comes without a complete_downloads() in between, and a second address gives
  // it something new to encode. The statement runs in the child alone, so the log callback and the
  // device it installs do not reach other tests. The expected text is matched against stderr,
  // hence the printing callback.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        static FakeReadback fake;
        efb_ram::testing::set_readback_device(&fake);
        const FakeTexture texture = fake_texture(16, 16, 0);
        static std::vector<uint8_t> guest(2048, 0);
        schedule(guest.data(), 16, 16, GX_TF_RGBA8, texture.ref, 0);
        encode_downloads(nullptr, nullptr);
        schedule(guest.data() + 1024, 16, 16, GX_TF_RGBA8, texture.ref, 0);
        encode_downloads(nullptr, nullptr);
      },
      "level=4 module=easel::gfx::efb_ram message=Attempted to encode new EFB RAM downloads before completing the "
      "previous batch");
}

TEST(EfbRamWait, WithoutTimedWaitsItPollsUntilTheDeadline) {
  struct Case {
    const char* name;
    WGPUWaitStatus timed;      // what the timed wait answers
    int doneAfterPolls;        // polls before the future completes; -1 never
    WGPUWaitStatus expected;
    int expectedPolls;
  };
  // An Error from the timed wait stands for timed waits being unavailable and starts the polling;
  // other answers are returned as they are. The clock gains 1,000 ns per look and first reads 0,
  // so its sixth reading is the 5,000 ns deadline, which leaves room for five polls.
  const Case cases[] = {
      {"a timed wait that completes", WGPUWaitStatus_Success, -1, WGPUWaitStatus_Success, 0},
      {"a timed wait that times out", WGPUWaitStatus_TimedOut, -1, WGPUWaitStatus_TimedOut, 0},
      {"no timed wait: completes on the third poll", WGPUWaitStatus_Error, 3, WGPUWaitStatus_Success, 3},
      {"no timed wait: never completes", WGPUWaitStatus_Error, -1, WGPUWaitStatus_TimedOut, 5},
  };
  for (const Case& c : cases) {
    // Static so that the clock lambda can use it without a capture; it must therefore be set back
    // to 0 for each case.
    static int64_t clock;
    clock = 0;
    int polls = 0;
    int rounds = 0;
    const WGPUWaitStatus status = wait_with_deadline(
        [&](uint64_t timeout) {
          // A nonzero timeout is the timed wait, a zero timeout is a poll. Only polls are counted,
          // so a usable timed wait shows 0.
          if (timeout != 0) {
            return c.timed;
          }
          ++polls;
          // The count is at least 1 here, so a doneAfterPolls of -1 does not match and the future
          // stays incomplete.
          return polls == c.doneAfterPolls ? WGPUWaitStatus_Success : WGPUWaitStatus_TimedOut;
        },
        [&] { ++rounds; }, 5'000,
        [] {
          const int64_t now = clock;
          clock += 1'000;  // each look at the clock is a microsecond later
          return now;
        });
    EXPECT_EQ(status, c.expected) << c.name;
    EXPECT_EQ(polls, c.expectedPolls) << c.name;
  }
}

}  // namespace
