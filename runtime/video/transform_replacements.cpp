/*
 * Carries the game's viewport, scissor, projection and matrix calls over to the renderer. A
 * typical call copies its floats out of guest memory, logs a limited number of changes, saves the
 * values in the globals below and calls the renderer function of the same purpose. The viewport
 * and projection getters answer from those globals, so each setter must keep them current. Scissor
 * and depth-scale calls also update the guest's GX data block, and a fault there does not stop the
 * call. A matrix that cannot be read is reported and the call dropped, leaving the previous state
 * in force.
 */
#include "runtime/video/transform_replacements.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "easel/gx/gx_api.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/gx_replacement_support.h"
#include "runtime/video/hle_gx_state.h"

// Left, top, width, height, near and far, in the order GX__GetViewportv writes them back.
float g_viewportState[6] = {};
uint32_t g_scissorLeft = 0;
uint32_t g_scissorTop = 0;
uint32_t g_scissorWidth = 0;
uint32_t g_scissorHeight = 0;
// Type first (zero for perspective), then the six matrix entries that vary, in the layout
// GX__SetProjectionv reads and GX__GetProjectionv returns.
float g_projectionVector[7] = {};
// Ten position matrices of three rows by four columns; a matrix id counts rows, so slot n belongs
// to id 3n.
float g_pnMtx[10][3][4] = {};
uint32_t g_currentPnMtx = 0;

namespace {

// Offsets in the guest GX data block.
constexpr uint32_t kStateSent = 2;
constexpr uint32_t kScissor0 = 328;
constexpr uint32_t kScissor1 = 332;
constexpr uint32_t kDepthOffset = 1372;
constexpr uint32_t kDepthScale = 1376;
constexpr uint32_t kDirtyBits = 1532;
constexpr uint32_t kViewportDirty = 1u << 28;
// Keeps bits 11 and 23 to 31 of a scissor word and clears the two 11-bit fields, at bits 0 and 12,
// for new coordinates.
constexpr uint32_t kScissorKeep = 0xFF800800;
// Indices into g_hleGxState.arrays for the matrix arrays that the indexed loads read.
constexpr uint32_t kPosMtxArray = 21;
constexpr uint32_t kNrmMtxArray = 22;

// Which aspects and orthographic sizes one projection replacement has logged.
struct SeenProjections {
  std::vector<int> aspects;  // at most 32
  std::vector<std::pair<int, int>> sizes;  // at most 64
};

struct LogState {
  uint64_t lastScissorKey = UINT64_MAX;
  uint32_t scissorLines = 0;
  bool viewportLogged = false;
  float lastViewport[4] = {};
  uint32_t viewportLines = 0;
  bool projectionLogged = false;
  // The first two matrix rows, which is all the projection line prints.
  float lastProjection[8] = {};
  uint32_t projectionLines = 0;
  // Kept apart for the two projection calls, so a shape seen through one is still logged when it
  // first comes through the other.
  SeenProjections setProjection;
  SeenProjections setProjectionv;
  int logOrtho = -1;  // HALVQ_LOG_ORTHO, -1 until read
  // Empty until the first GX__GetViewportv, so that the per-frame check also runs on frame 0.
  std::optional<uint32_t> lastViewportFrame;
};
LogState g_log;

// printf takes doubles.
double D(float value) { return static_cast<double>(value); }

bool LogOrtho() {
  // The environment is consulted once; later calls use the stored 0 or 1.
  if (g_log.logOrtho < 0) g_log.logOrtho = GxReplacement::EnvironmentSet("HALVQ_LOG_ORTHO") ? 1 : 0;
  return g_log.logOrtho == 1;
}

// `count` floats at address, or false after reporting a null or unmapped pointer.
bool ReadMatrix(uint32_t address, float* out, uint32_t count) {
  try {
    // Null is thrown as an access violation so that it takes the same reporting path as an
    // unmapped address.
    if (address == 0) throw Memory::AccessViolation(0, uint64_t{count} * 4, "null pointer");
    GxReplacement::ReadFloats(address, out, count);
    return true;
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    return false;
  }
}

// A logged key: the value truncated to int, none when it has no such value
// (a NaN or infinite quotient from a degenerate matrix).
std::optional<int> IntKey(double value) {
  // Casting a double outside int's range is undefined, hence the test first. The bounds are
  // exclusive because the cast truncates: -2147483648.5 still gives -2147483648.
  if (!std::isfinite(value) || value <= -2147483649.0 || value >= 2147483648.0) return std::nullopt;
  return static_cast<int>(value);
}

// "lr X" and up to `further` return addresses up the back chain, at most 80 characters.
std::string ReturnChain(uint32_t further) {
  char text[96];
  int length = std::snprintf(text, sizeof text, "lr %08X", GxReplacement::GuestLr());
  for (uint32_t depth = 1; depth <= further; ++depth) {
    const uint32_t lr = GxReplacement::SavedLr(depth);
    // Each further address adds a space and eight digits, nine characters. The first takes 11, so
    // four more end at 47, well inside the limit; a zero address ends the chain early.
    if (lr == 0 || length + 9 > 80) break;
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " %08X", lr);
  }
  return text;
}

// The aspect and orthographic-size logs of HALVQ_LOG_ORTHO; m is row-major 4x4.
void LogAspect(SeenProjections& seen, bool ortho, const float* m, bool vectorForm) {
  if (!LogOrtho()) return;
  if (!ortho) {
    if (m[0] == 0.0f) return;
    // In a perspective matrix m[5] / m[0] is width over height. The key holds it in thousandths,
    // so that tiny differences do not fill the list: 2.0 over 1.5 gives 1333.
    const std::optional<int> key = IntKey(D(m[5] * 1000.0f / m[0]));
    if (!key || seen.aspects.size() >= 32) return;
    if (std::find(seen.aspects.begin(), seen.aspects.end(), *key) != seen.aspects.end()) return;
    seen.aspects.push_back(*key);
    if (vectorForm) {
      std::fprintf(stderr, "[gx] perspective aspect %.3f lr %08X %08X %08X %08X %08X\n", D(m[5] / m[0]),
                   GxReplacement::GuestLr(), GxReplacement::SavedLr(1), GxReplacement::SavedLr(2),
                   GxReplacement::SavedLr(3), GxReplacement::SavedLr(4));
    } else {
      std::fprintf(stderr, "[gx] perspective aspect %.3f lr %08X %08X\n", D(m[5] / m[0]), GxReplacement::GuestLr(),
                   GxReplacement::SavedLr(1));
    }
    return;
  }
  if (m[0] == 0.0f || m[5] == 0.0f) return;
  // An orthographic scale is 2 / extent, so 2 / 256 in m[0] gives a width of 256. A flipped axis
  // has a negative scale and gives a negative size.
  const std::optional<int> width = IntKey(D(2.0f / m[0]));
  const std::optional<int> height = IntKey(D(2.0f / m[5]));
  if (!width || !height || seen.sizes.size() >= 64) return;
  const std::pair<int, int> size{*width, *height};
  if (std::find(seen.sizes.begin(), seen.sizes.end(), size) != seen.sizes.end()) return;
  seen.sizes.push_back(size);
  // The offset is the centre of the visible area: with m[0] = 2 / 256 and m[3] = -1 it is 128, the
  // middle of 0 to 256.
  std::fprintf(stderr, "[gx] %s %d x %d (offset %.1f, %.1f) %s\n", vectorForm ? "orthov" : "ortho", size.first,
               size.second, D(-m[3] / m[0]), D(-m[7] / m[5]), ReturnChain(4).c_str());
}

// Faults while mirroring into the guest GX data block are dropped: the
// mirror only keeps the game's own bookkeeping in step.
template <typename F>
void MirrorIntoDataBlock(F write) {
  const uint32_t block = GxReplacement::GxDataBlock();
  // Without a data block there is nothing to mirror, and the renderer call of the replacement
  // still goes ahead.
  if (block == 0) return;
  try {
    write(block);
  } catch (const Memory::AccessViolation&) {
  }
}

void WriteFloats(uint32_t address, const float* values, uint32_t count, const char* label) {
  try {
    if (address == 0) throw Memory::AccessViolation(0, uint64_t{count} * 4, "null pointer");
    // The whole range is requested before the loop, so an access violation raised here leaves none
    // of the floats half written.
    uint8_t* p = Memory::GetPointer(address, uint64_t{count} * 4);
    for (uint32_t i = 0; i < count; ++i) {
      // Guest memory is big-endian, so the bytes go out from the top: 1.0f, 0x3F800000, is stored
      // as 3F 80 00 00 on whatever host.
      const uint32_t bits = std::bit_cast<uint32_t>(values[i]);
      p[4 * i] = static_cast<uint8_t>(bits >> 24);
      p[4 * i + 1] = static_cast<uint8_t>(bits >> 16);
      p[4 * i + 2] = static_cast<uint8_t>(bits >> 8);
      p[4 * i + 3] = static_cast<uint8_t>(bits);
    }
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", label, violation);
  }
}

}  // namespace

void GX__SetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  // Packs the four values into one word for comparison, 16 bits each; it decides only whether a
  // line is logged.
  const uint64_t key = uint64_t{left} << 48 | uint64_t{top} << 32 | uint64_t{width} << 16 | height;
  if (key != g_log.lastScissorKey && GxReplacement::Allow(g_log.scissorLines, 12)) {
    std::fprintf(stderr, "[gx] [mode] GXSetScissor %u %u %u %u\n", left, top, width, height);
  }
  g_log.lastScissorKey = key;
  g_scissorLeft = left;
  g_scissorTop = top;
  g_scissorWidth = width;
  g_scissorHeight = height;
  MirrorIntoDataBlock([&](uint32_t block) {
    // GX scissor registers are biased by 342, and the second holds the last pixel included, hence
    // 341. For 0, 0, 640, 448 the first word gets 342 in both fields; the second gets 448 + 341 =
    // 789 at the bottom of the word and 640 + 341 = 981 at bit 12.
    const uint32_t reg0 = Memory::Read32(block + kScissor0);
    Memory::Write32(block + kScissor0,
                    (reg0 & kScissorKeep) | ((top + 342) & 0x7FF) | (((left + 342) & 0x7FF) << 12));
    const uint32_t reg1 = Memory::Read32(block + kScissor1);
    Memory::Write32(block + kScissor1, (reg1 & kScissorKeep) | ((top + height + 341) & 0x7FF) |
                                           (((left + width + 341) & 0x7FF) << 12));
    Memory::Write16(block + kStateSent, 0);
  });
  GXSetScissor(left, top, width, height);
}

void GX__SetScissorBoxOffset(int32_t x, int32_t y) {
  GXSetScissorBoxOffset(x, y);
  MirrorIntoDataBlock([](uint32_t block) { Memory::Write16(block + kStateSent, 0); });
}

void GX__SetViewport(float left, float top, float width, float height, float nearZ, float farZ) {
  const float first[4] = {left, top, width, height};
  // Compared bit for bit, so that a NaN does not count as a change every time.
  if (!g_log.viewportLogged || std::memcmp(first, g_log.lastViewport, sizeof first) != 0) {
    if (GxReplacement::Allow(g_log.viewportLines, 12)) {
      std::fprintf(stderr, "[gx] [mode] GXSetViewport %.1f %.1f %.1f %.1f\n", D(left), D(top), D(width), D(height));
    }
    // Remembered even when the line allowance is used up, since the comparison is against the
    // latest viewport, not the latest one printed.
    std::memcpy(g_log.lastViewport, first, sizeof first);
    g_log.viewportLogged = true;
  }
  const float all[6] = {left, top, width, height, nearZ, farZ};
  std::memcpy(g_viewportState, all, sizeof all);
  GXSetViewport(left, top, width, height, nearZ, farZ);
}

void GX__SetViewportJitter(float left, float top, float width, float height, float nearZ, float farZ,
                           uint32_t field) {
  const float all[6] = {left, top, width, height, nearZ, farZ};
  // Saved without the field, so GX__GetViewportv returns the viewport as it was passed in.
  std::memcpy(g_viewportState, all, sizeof all);
  GXSetViewportJitter(left, top, width, height, nearZ, farZ, field);
}

void GX__GetViewportv(uint32_t viewportAddress) {
  // Runs the check at most once per frame, however often the game asks for the viewport.
  if (g_log.lastViewportFrame != g_gxFrameCount) {
    g_log.lastViewportFrame = g_gxFrameCount;
    AssertKvrzOffscreenScreenBypass();
  }
  // A null destination is skipped here, because WriteFloats would report it as an error.
  if (viewportAddress != 0) WriteFloats(viewportAddress, g_viewportState, 6, "GX write");
}

void GX__SetZScaleOffset(float scale, float offset) {
  GXSetZScaleOffset(scale, offset);
  MirrorIntoDataBlock([&](uint32_t block) {
    // 16777215 is the largest 24-bit depth value: an offset of 0.5 is stored as 8388607.5, and a
    // scale of 1 as 16777216. std::fma rounds once, after the addition.
    Memory::WriteFloat32(block + kDepthOffset, static_cast<double>(offset * 16777215.0f));
    Memory::WriteFloat32(block + kDepthScale, static_cast<double>(std::fma(scale, 16777215.0f, 1.0f)));
    // Or-ing the bit in preserves whatever else is already waiting in the dirty word.
    Memory::Write32(block + kDirtyBits, Memory::Read32(block + kDirtyBits) | kViewportDirty);
  });
}

void GX__SetProjection(uint32_t matrixAddress, uint32_t type) {
  float m[4][4];
  if (!ReadMatrix(matrixAddress, &m[0][0], 16)) return;
  const float* f = &m[0][0];
  // Only these x and y entries count as a change; a different depth range alone prints nothing.
  const bool changed = !g_log.projectionLogged || f[0] != g_log.lastProjection[0] ||
                       f[2] != g_log.lastProjection[2] || f[5] != g_log.lastProjection[5] ||
                       f[6] != g_log.lastProjection[6] || f[7] != g_log.lastProjection[7];
  if (changed && GxReplacement::Allow(g_log.projectionLines, 10)) {
    std::fprintf(stderr, "[gx] [band] GXSetProjection type %u x[%.4f %.4f %.4f %.4f] y[%.4f %.4f %.4f %.4f]\n", type,
                 D(f[0]), D(f[1]), D(f[2]), D(f[3]), D(f[4]), D(f[5]), D(f[6]), D(f[7]));
    std::memcpy(g_log.lastProjection, f, sizeof g_log.lastProjection);
    g_log.projectionLogged = true;
  }
  if (type == 0 || type == 1) LogAspect(g_log.setProjection, type == 1, f, false);
  if (QlnDumpFrame()) {
    std::fprintf(stderr,
                 "[gx] [drawdump] setproj type %u m0 %.4f m5 %.4f m2 %.4f m6 %.4f m10 %.4f m11 %.4f m14 %.4f lr %08X\n",
                 type, D(f[0]), D(f[5]), D(f[2]), D(f[6]), D(f[10]), D(f[11]), D(f[14]), GxReplacement::GuestLr());
  }
  GXSetProjection(m, type);
  const bool ortho = type != 0;
  // Packs the matrix into vector form. The offset terms sit in the fourth column for an
  // orthographic matrix and in the third for a perspective one, so the type selects f[3] and f[7]
  // or f[2] and f[6].
  const float vector[7] = {ortho ? 1.0f : 0.0f, f[0], ortho ? f[3] : f[2], f[5], ortho ? f[7] : f[6], f[10], f[11]};
  std::memcpy(g_projectionVector, vector, sizeof vector);
}

void GX__SetProjectionv(uint32_t vectorAddress) {
  float p[7];
  if (!ReadMatrix(vectorAddress, p, 7)) return;
  // Only the sign of a zero type is ignored: -0.0 is perspective.
  const bool ortho = (std::bit_cast<uint32_t>(p[0]) & 0x7FFFFFFF) != 0;
  // Rebuilds the full matrix from the vector, reversing the packing in GX__SetProjection. The
  // bottom row makes w equal to 1 for orthographic and to -z for perspective; entries not assigned
  // stay zero.
  float m[4][4] = {};
  if (ortho) {
    m[0][0] = p[1], m[0][3] = p[2], m[1][1] = p[3], m[1][3] = p[4], m[2][2] = p[5], m[2][3] = p[6], m[3][3] = 1.0f;
  } else {
    m[0][0] = p[1], m[0][2] = p[2], m[1][1] = p[3], m[1][2] = p[4], m[2][2] = p[5], m[2][3] = p[6], m[3][2] = -1.0f;
  }
  LogAspect(g_log.setProjectionv, ortho, &m[0][0], true);
  if (QlnDumpFrame()) {
    std::fprintf(stderr, "[gx] [drawdump] setprojv type %d %.4f %.4f %.4f %.4f %.4f %.4f\n", ortho ? 1 : 0,
                 D(p[1]), D(p[2]), D(p[3]), D(p[4]), D(p[5]), D(p[6]));
  }
  GXSetProjection(m, ortho ? 1 : 0);
  // The vector is saved as read, so GX__GetProjectionv hands back the game's own type value rather
  // than a normalised 0 or 1.
  std::memcpy(g_projectionVector, p, sizeof p);
}

void GX__GetProjectionv(uint32_t vectorAddress) {
  WriteFloats(vectorAddress, g_projectionVector, 7, "GX guest pointer");
}

void GX__LoadPosMtxImm(uint32_t matrixAddress, uint32_t id) {
  float m[3][4];
  if (!ReadMatrix(matrixAddress, &m[0][0], 12)) return;
  // Ids 0 to 29 cover the ten slots: id 3 goes to slot 1 and id 27 to slot 9. The test keeps
  // higher ids from writing past g_pnMtx; the renderer still receives them.
  if (id < 30) std::memcpy(g_pnMtx[id / 3], m, sizeof m);
  GXLoadPosMtxImm(m, id);
}

void GX__LoadNrmMtxImm(uint32_t matrixAddress, uint32_t id) {
  float m[3][4];
  if (!ReadMatrix(matrixAddress, &m[0][0], 12)) return;
  GXLoadNrmMtxImm(m, id);
}

void GX__LoadTexMtxImm(uint32_t matrixAddress, uint32_t id, uint32_t type) {
  // Type 1 is a 2x4 matrix, so just 8 floats are read and the third row stays zero. Reading 12
  // would run 16 bytes past the game's matrix.
  float m[3][4] = {};
  if (!ReadMatrix(matrixAddress, &m[0][0], type == 1 ? 8 : 12)) return;
  GXLoadTexMtxImm(m, id, type);
}

void GX__LoadPosMtxIndx(uint32_t index, uint32_t id) {
  const HleGxArray& array = g_hleGxState.arrays[kPosMtxArray];
  if (array.base == 0 || array.stride == 0) return;
  const uint32_t address = array.base + index * array.stride;
  // The base is not zero, so this happens only when the 32-bit sum wraps; the load is then dropped
  // without a report. Normally a base of 0x80001000, a stride of 48 and index 2 give 0x80001060.
  if (address == 0) return;
  float m[3][4];
  if (!ReadMatrix(address, &m[0][0], 12)) return;
  GXLoadPosMtxImm(m, id);
}

void GX__LoadNrmMtxIndx3x3(uint32_t index, uint32_t id) {
  const HleGxArray& array = g_hleGxState.arrays[kNrmMtxArray];
  if (array.base == 0 || array.stride == 0) return;
  const uint32_t address = array.base + index * array.stride;
  if (address == 0) return;
  float n[9];
  if (!ReadMatrix(address, n, 9)) return;
  // The array holds nine packed floats, while the renderer call takes rows of four. Each row is
  // spread out with a zero in the fourth column, so n[5] lands in m[1][2].
  float m[3][4] = {};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) m[row][column] = n[3 * row + column];
  }
  GXLoadNrmMtxImm(m, id);
}

void GX__SetCurrentMtx(uint32_t id) {
  // Stores the slot number, by the same division as GX__LoadPosMtxImm, while the renderer takes
  // the id itself: id 6 selects slot 2.
  g_currentPnMtx = id / 3;
  GXSetCurrentMtx(id);
}

void WriteGuestFloat(uint32_t address, float value, const char* label) {
  // A null address means the caller wants no result, so it is skipped without a report.
  if (address != 0) WriteFloats(address, &value, 1, label);
}

extern "C" void func_80001240(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetViewport>::Invoke(ctx); }
extern "C" void func_80102AB4(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetScissorBoxOffset>::Invoke(ctx); }
extern "C" void func_80102A04(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetScissor>::Invoke(ctx); }
extern "C" void func_80001254(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetProjection>::Invoke(ctx); }
extern "C" void func_80001258(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetProjectionv>::Invoke(ctx); }
extern "C" void func_8000125C(CpuContext* ctx) { AbiRawCpuThunk<&GX__GetProjectionv>::Invoke(ctx); }
extern "C" void func_80001260(CpuContext* ctx) { AbiRawCpuThunk<&GX__LoadPosMtxImm>::Invoke(ctx); }
extern "C" void func_80001268(CpuContext* ctx) { AbiRawCpuThunk<&GX__LoadNrmMtxImm>::Invoke(ctx); }
extern "C" void func_80001270(CpuContext* ctx) { AbiRawCpuThunk<&GX__LoadTexMtxImm>::Invoke(ctx); }

namespace TransformReplacementsTesting {
void Reset() {
  // Also restores the log line allowances and makes HALVQ_LOG_ORTHO be read again, so each test
  // starts with full logging.
  g_log = LogState{};
  std::memset(g_viewportState, 0, sizeof g_viewportState);
  g_scissorLeft = g_scissorTop = g_scissorWidth = g_scissorHeight = 0;
  std::memset(g_projectionVector, 0, sizeof g_projectionVector);
  std::memset(g_pnMtx, 0, sizeof g_pnMtx);
  g_currentPnMtx = 0;
}
}  // namespace TransformReplacementsTesting
