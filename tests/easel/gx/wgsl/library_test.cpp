// The module's function library run on the CPU device: a compute shader
// made of the library (and load_word) evaluates loads, fetches and TEV
// helpers over tables of cases on a 16-byte buffer and writes the bits of
// every result; each must equal a C++ reference bit for bit. Reads at the
// buffer's end give zeros for the missing bytes with safe fetch on.
#include "easel/gx/wgsl/library.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/gfx/renderer_session.h"
#include "tests/easel/gx/wgsl/module_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wgsl_test {
namespace {

namespace wgpu = easel::webgpu;

// Every byte's low seven bits are neither 0 nor 0x7F, so any four of them
// read as a float in either order make a normal number (no NaN to
// canonicalise, no denormal to flush).
constexpr std::array<uint8_t, 16> kBytes{0x83, 0x21, 0xBD, 0x5A, 0xF7, 0x94, 0x31, 0xCE,
                                         0x6B, 0x08, 0xA5, 0x42, 0xDF, 0x7C, 0x19, 0xB6};
constexpr uint32_t kEnd = kBytes.size();

// Zero past the end is the reference for safe fetch. The wider readers below are built on this
// one, so a read that straddles the end keeps its real bytes and gets zeros for the others.
uint32_t byte_at(uint32_t i) { return i < kEnd ? kBytes[i] : 0u; }
// The byte at off is the low one in little-endian order and the high one in big-endian order. off
// needs no alignment.
uint32_t u16(uint32_t off, bool le) {
  return le ? byte_at(off) | byte_at(off + 1) << 8 : byte_at(off) << 8 | byte_at(off + 1);
}
uint32_t u24(uint32_t off, bool le) {
  return le ? byte_at(off) | byte_at(off + 1) << 8 | byte_at(off + 2) << 16
            : byte_at(off) << 16 | byte_at(off + 1) << 8 | byte_at(off + 2);
}
uint32_t u32(uint32_t off, bool le) {
  return le ? byte_at(off) | byte_at(off + 1) << 8 | byte_at(off + 2) << 16 | byte_at(off + 3) << 24
            : byte_at(off) << 24 | byte_at(off + 1) << 16 | byte_at(off + 2) << 8 | byte_at(off + 3);
}
// Results are compared as integers, so a difference in the last bit counts, and so does 0 against
// -0, which a float comparison would let pass.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
// Divides by 2 to the power frac: 200 with frac 3 is 25. An integer of up to 16 bits fits a
// float's 24-bit significand and the division moves just the exponent, so the reference has no
// rounding of its own.
float scaled(double value, uint32_t frac) { return static_cast<float>(std::ldexp(value, -static_cast<int>(frac))); }

// The library functions the check calls, each at one call site of the
// compute shader (so that the shader stays small whatever the number of
// cases), with how its arguments and result are passed.
enum class Kind { Load, FetchInt, FetchF32, Color, Overflow, Regular, S24 };
// components is the width of the function's result. It selects the bitcast in call_text and, for
// the overflow helpers, the number of operands.
struct Function {
  std::string name;
  Kind kind;
  uint32_t components;
};

// Built once, on the first call. A function's position is its id: shader_text numbers the switch
// clauses from this table and function_id searches it, so a new entry gets a matching number on
// both sides.
const std::vector<Function>& functions() {
  static const std::vector<Function> table = [] {
    std::vector<Function> t{{"load_u16", Kind::Load, 1}, {"load_u24", Kind::Load, 1}, {"load_u32", Kind::Load, 1}};
    for (const char* family : {"fetch_u8", "fetch_s8", "fetch_u16", "fetch_s16"}) {
      for (uint32_t n = 1; n <= 4; ++n) {
        t.push_back({fmt::format("{}_{}", family, n), Kind::FetchInt, n});
      }
    }
    for (uint32_t n = 1; n <= 4; ++n) {
      t.push_back({fmt::format("fetch_f32_{}", n), Kind::FetchF32, n});
    }
    // Four components for the RGB formats too, as those return an alpha of 1.
    for (const char* color : {"fetch_rgb565", "fetch_rgb8", "fetch_rgbx8", "fetch_rgba4", "fetch_rgba6", "fetch_rgba8"}) {
      t.push_back({color, Kind::Color, 4});
    }
    t.push_back({"tev_overflow_f32", Kind::Overflow, 1});
    t.push_back({"tev_overflow_vec3f", Kind::Overflow, 3});
    t.push_back({"tev_overflow_vec4f", Kind::Overflow, 4});
    t.push_back({"tev_regular_i32", Kind::Regular, 1});
    t.push_back({"tev_s24_fixed_vec2i", Kind::S24, 2});
    return t;
  }();
  return table;
}

// Throws on an unknown name, so a misspelt case stops the test instead of running some other
// function.
uint32_t function_id(const std::string& name) {
  for (uint32_t id = 0; id < functions().size(); ++id) {
    if (functions()[id].name == name) {
      return id;
    }
  }
  throw std::out_of_range("no library function " + name);
}

// One call and the bits its result components must have. For the vertex
// fetches off, le and frac are the call's arguments; args carries the TEV
// helpers' operands (Regular: a-d in args, bias in off, scale in frac,
// is_sub in le).
struct Case {
  // The first five fields go to the shader in this order, as eight words; expected stays on the
  // CPU.
  uint32_t id = 0;
  uint32_t off = 0;
  uint32_t le = 0;
  uint32_t frac = 0;
  std::array<uint32_t, 4> args{};
  // Its length is the number of result words that are compared.
  std::vector<uint32_t> expected;

  // off is printed as signed because the Regular cases keep their bias there: -128 would otherwise
  // read as 4294967168.
  std::string describe() const {
    return fmt::format("{}(off {}, le {}, frac {}, args {:#x} {:#x} {:#x} {:#x})", functions()[id].name,
                       static_cast<int32_t>(off), le, frac, args[0], args[1], args[2], args[3]);
  }
};

// Leaves args at zero; the TEV cases fill them in afterwards. le becomes 0 or 1, which the shader
// turns back into a bool with != 0u.
Case call(const std::string& name, uint32_t off, bool le, uint32_t frac, std::vector<uint32_t> expected) {
  Case c;
  c.id = function_id(name);
  c.off = off;
  c.le = le ? 1 : 0;
  c.frac = frac;
  c.expected = std::move(expected);
  return c;
}

// last: the largest offset a read may start at (past the end only with
// safe fetch).
void loads(std::vector<Case>& cases, uint32_t firstOffset, uint32_t lastU16, uint32_t lastU24, uint32_t lastU32) {
  // The last offsets are included. Big-endian comes first, so the first case made is a big-endian
  // load_u16 at firstOffset.
  for (const bool le : {false, true}) {
    for (uint32_t off = firstOffset; off <= lastU16; ++off) {
      cases.push_back(call("load_u16", off, le, 0, {u16(off, le)}));
    }
    for (uint32_t off = firstOffset; off <= lastU24; ++off) {
      cases.push_back(call("load_u24", off, le, 0, {u24(off, le)}));
    }
    for (uint32_t off = firstOffset; off <= lastU32; ++off) {
      cases.push_back(call("load_u32", off, le, 0, {u32(off, le)}));
    }
  }
}

// Makes 96 cases per offset: four widths, three scales, two byte orders and four families. The
// widest read is four 16-bit components, eight bytes from off.
void integer_fetches(std::vector<Case>& cases, const std::vector<uint32_t>& offsets) {
  for (const uint32_t off : offsets) {
    for (uint32_t n = 1; n <= 4; ++n) {
      for (const uint32_t frac : {0u, 3u, 15u}) {
        for (const bool le : {false, true}) {
          std::vector<uint32_t> u8;
          std::vector<uint32_t> s8;
          std::vector<uint32_t> u16s;
          std::vector<uint32_t> s16s;
          for (uint32_t k = 0; k < n; ++k) {
            // Bytes have no order: le changes nothing.
            u8.push_back(bits(scaled(byte_at(off + k), frac)));
            // The casts to signed types extend the sign before scaling: byte 0xFF is -1 here and
            // 255 in the unsigned family.
            s8.push_back(bits(scaled(static_cast<int8_t>(byte_at(off + k)), frac)));
            // 16-bit components are two bytes apart, hence 2 * k where the byte families step by
            // k.
            u16s.push_back(bits(scaled(u16(off + 2 * k, le), frac)));
            s16s.push_back(bits(scaled(static_cast<int16_t>(u16(off + 2 * k, le)), frac)));
          }
          cases.push_back(call(fmt::format("fetch_u8_{}", n), off, le, frac, u8));
          cases.push_back(call(fmt::format("fetch_s8_{}", n), off, le, frac, s8));
          cases.push_back(call(fmt::format("fetch_u16_{}", n), off, le, frac, u16s));
          cases.push_back(call(fmt::format("fetch_s16_{}", n), off, le, frac, s16s));
        }
      }
    }
  }
}

void float_fetches(std::vector<Case>& cases, uint32_t lastOffset) {
  for (uint32_t off = 0; off <= lastOffset; ++off) {
    // The second condition keeps the whole vector inside the 16 bytes: four components fit from
    // offset 0, but from offset 3 at most three do, ending at byte 14.
    for (uint32_t n = 1; n <= 4 && off + 4 * n <= kEnd; ++n) {
      for (const bool le : {false, true}) {
        std::vector<uint32_t> expected;
        for (uint32_t k = 0; k < n; ++k) {
          // The reference is the raw word, since fetching a float must not change its bits. That
          // holds as long as kBytes yields normal numbers.
          expected.push_back(u32(off + 4 * k, le));
        }
        cases.push_back(call(fmt::format("fetch_f32_{}", n), off, le, 0, expected));
      }
    }
  }
}

void color_fetches(std::vector<Case>& cases, const std::vector<uint32_t>& offsets) {
  for (const uint32_t off : offsets) {
    for (const bool le : {false, true}) {
      // The packed formats read one value in the given byte order and cut it from the top down,
      // red first. A field is divided by its largest value, so 31 of 31 gives exactly 1.
      const uint32_t v16 = u16(off, le);
      cases.push_back(call("fetch_rgb565", off, le, 0,
                           {bits(static_cast<float>((v16 >> 11) & 31) / 31.0f),
                            bits(static_cast<float>((v16 >> 5) & 63) / 63.0f),
                            bits(static_cast<float>(v16 & 31) / 31.0f), bits(1.0f)}));
      cases.push_back(call("fetch_rgba4", off, le, 0,
                           {bits(static_cast<float>((v16 >> 12) & 15) / 15.0f),
                            bits(static_cast<float>((v16 >> 8) & 15) / 15.0f),
                            bits(static_cast<float>((v16 >> 4) & 15) / 15.0f),
                            bits(static_cast<float>(v16 & 15) / 15.0f)}));
      // Four fields of six bits fill 24 bits, so this format needs the three-byte read.
      const uint32_t v24 = u24(off, le);
      cases.push_back(call("fetch_rgba6", off, le, 0,
                           {bits(static_cast<float>((v24 >> 18) & 63) / 63.0f),
                            bits(static_cast<float>((v24 >> 12) & 63) / 63.0f),
                            bits(static_cast<float>((v24 >> 6) & 63) / 63.0f),
                            bits(static_cast<float>(v24 & 63) / 63.0f)}));
      // The byte formats ignore the byte order.
      const auto unorm = [&](uint32_t k) { return bits(static_cast<float>(byte_at(off + k)) / 255.0f); };
      cases.push_back(call("fetch_rgb8", off, le, 0, {unorm(0), unorm(1), unorm(2), bits(1.0f)}));
      // The same reference as fetch_rgb8: the fourth byte of this format is ignored and alpha is
      // 1.
      cases.push_back(call("fetch_rgbx8", off, le, 0, {unorm(0), unorm(1), unorm(2), bits(1.0f)}));
      cases.push_back(call("fetch_rgba8", off, le, 0, {unorm(0), unorm(1), unorm(2), unorm(3)}));
    }
  }
}

// The byte is rounded before it wraps (WGSL's round: halves to even): a
// register of -768 / 255 is 0, where wrapping -768.00006 first gave 256.
float overflow(float in) {
  // nearbyint follows the current rounding mode, which by default sends halves to the even
  // neighbour, as WGSL's round does.
  const float x = std::nearbyint(in * 255.0f);
  // floor makes the wrap work for negative values too: 256 gives 0, and -1 gives -1 + 256 = 255.
  // The result is a byte again, scaled back to 0 to 1.
  return (x - std::floor(x / 256.0f) * 256.0f) / 255.0f;
}

// Integer reference for one TEV stage: d plus or minus a blend from a to b by c, with bias and
// scale. Nothing is clamped, so results may leave the byte range. With a 0, b 255, c 255 and d,
// bias and scale 0, lerpPart is 65280, plus 128 is 65408, and shifted right by 8 it is 255.
int32_t regular(int32_t a, int32_t b, int32_t c, int32_t d, int32_t bias, uint32_t scale, bool isSub) {
  int32_t dPart = d + bias;
  // c + (c >> 7) stretches 0 to 255 onto 0 to 256, so c = 255 yields exactly b * 256 and not
  // slightly less.
  int32_t lerpPart = a * 256 + (b - a) * (c + (c >> 7));
  // Scales 1 and 2 multiply by 2 and 4 before the blend is rounded, which keeps its fraction bits
  // in play. The bias is already part of dPart and is scaled with it.
  if (scale == 1) {
    dPart *= 2;
    lerpPart *= 2;
  } else if (scale == 2) {
    dPart *= 4;
    lerpPart *= 4;
  }
  if (scale != 3) {
    // The two constants differ for an exact half. A lerpPart of 384, which is 1.5, becomes 2 when
    // added but 1 when subtracted, so the half raises the result in both directions.
    lerpPart += isSub ? 127 : 128;
  }
  const int32_t lerp = lerpPart >> 8;
  int32_t result = isSub ? dPart - lerp : dPart + lerp;
  if (scale == 3) {
    // Scale 3 halves the finished sum and adds no rounding term before that. The shift rounds
    // down, so -1 stays -1.
    result >>= 1;
  }
  return result;
}

// Keeps the low 24 bits and extends bit 23 as the sign: 0x800000 becomes -0x800000, and -0x800001
// wraps to 0x7FFFFF. The left shift is done unsigned, where lost high bits are well defined.
uint32_t s24(int32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8); }

void tev_helpers(std::vector<Case>& cases) {
  // Bytes -1024 to 1023 in steps that hit both ends and the wrap points.
  std::vector<float> inputs;
  // Steps of 37 end at 1011. The upper end, 1023, and the values on either side of the wraps come
  // from the list that follows.
  for (int32_t k = -1024; k <= 1023; k += 37) {
    inputs.push_back(static_cast<float>(k) / 255.0f);
  }
  for (const int32_t k : {-1024, -768, -512, -256, -255, -1, 0, 1, 255, 256, 511, 512, 767, 768, 1023}) {
    inputs.push_back(static_cast<float>(k) / 255.0f);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The four lanes take inputs at different distances in the list, so a vector helper that mixed
    // up its components would not match.
    const std::array<float, 4> in{inputs[i], inputs[(i + 7) % inputs.size()], inputs[(i + 13) % inputs.size()],
                                  inputs[(i + 29) % inputs.size()]};
    for (const char* name : {"tev_overflow_f32", "tev_overflow_vec3f", "tev_overflow_vec4f"}) {
      Case c = call(name, 0, false, 0, {});
      // The scalar and the vector forms share the same inputs; a narrower form uses the first
      // lanes and leaves the other args at zero.
      for (uint32_t k = 0; k < functions()[c.id].components; ++k) {
        c.args[k] = bits(in[k]);
        c.expected.push_back(bits(overflow(in[k])));
      }
      cases.push_back(c);
    }
  }
  // Operands a, b, c are bytes; d keeps the signed range; every bias,
  // scale and direction.
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed: unsigned overflow wraps by definition, so
  // each run tests the same operands. The low eight bits are dropped because they repeat with a
  // short period.
  const auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  // Bias repeats after 3 cases, scale after 12 and direction after 24, so the 24 combinations
  // occur four times each in 96 cases.
  for (uint32_t i = 0; i < 96; ++i) {
    // The first four cases pair a and b at their extremes: 0 and 0, 255 and 0, 0 and 255, 255 and
    // 255. c alternates between 0 and 255 for the first eight.
    const int32_t a = static_cast<int32_t>(i < 4 ? (i % 2) * 255 : next(256));
    const int32_t b = static_cast<int32_t>(i < 4 ? (i / 2) * 255 : next(256));
    const int32_t c = static_cast<int32_t>(i < 8 ? (i % 2) * 255 : next(256));
    const int32_t d = static_cast<int32_t>(next(2048)) - 1024;
    const int32_t bias = std::array<int32_t, 3>{0, 128, -128}[i % 3];
    const uint32_t scale = (i / 3) % 4;
    const bool isSub = (i / 12) % 2 != 0;
    // The signed operands travel as their bit patterns and the shader casts them back, so a bias
    // of -128 survives the unsigned off field.
    Case r = call("tev_regular_i32", static_cast<uint32_t>(bias), isSub, scale,
                  {static_cast<uint32_t>(regular(a, b, c, d, bias, scale, isSub))});
    r.args = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c), static_cast<uint32_t>(d)};
    cases.push_back(r);
  }
  // Values around both ends of the signed 24-bit range and one with bits above it: 0x1234567 keeps
  // 0x234567. The second component carries the negated value, so the two lanes differ.
  for (const int32_t v : {0x7FFFFF, 0x800000, -0x800001, 0x1234567, -1}) {
    Case c = call("tev_s24_fixed_vec2i", 0, false, 0, {s24(v), s24(-v)});
    c.args = {static_cast<uint32_t>(v), static_cast<uint32_t>(-v), 0, 0};
    cases.push_back(c);
  }
}

// Gives the WGSL statement that stores one call's result in r. The kinds with integer results
// return the complete statement; those with float results leave an expression in value, which the
// second switch wraps according to its width.
std::string call_text(const Function& f) {
  std::string value;
  switch (f.kind) {
    case Kind::Load:
      return fmt::format("r = vec4u({}(&vbuf, c.off, c.le != 0u), 0u, 0u, 0u);", f.name);
    case Kind::FetchInt:
      value = fmt::format("{}(&vbuf, c.off, c.frac, c.le != 0u)", f.name);
      break;
    case Kind::FetchF32:
    case Kind::Color:
      value = fmt::format("{}(&vbuf, c.off, c.le != 0u)", f.name);
      break;
    case Kind::Overflow:
      // The swizzle is cut to the vector's width, giving c.args.xyz for three components and
      // c.args.xyzw for four.
      value = f.components == 1 ? fmt::format("{}(bitcast<f32>(c.args.x))", f.name)
                                 : fmt::format("{}(bitcast<vec{}f>(c.args.{}))", f.name, f.components,
                                               std::string_view("xyzw").substr(0, f.components));
      break;
    case Kind::Regular:
      return "r = vec4u(bitcast<u32>(tev_regular_i32(bitcast<i32>(c.args.x), bitcast<i32>(c.args.y), "
             "bitcast<i32>(c.args.z), bitcast<i32>(c.args.w), bitcast<i32>(c.off), c.frac, c.le != 0u)), 0u, 0u, "
             "0u);";
    case Kind::S24:
      return "r = vec4u(bitcast<vec2u>(tev_s24_fixed_vec2i(bitcast<vec2i>(c.args.xy))), 0u, 0u);";
  }
  // WGSL's bitcast keeps the number of components, so each width needs its own target type. Zeros
  // pad the result to the vec4u that the results array holds.
  switch (f.components) {
    case 1:
      return fmt::format("r = vec4u(bitcast<u32>({}), 0u, 0u, 0u);", value);
    case 2:
      return fmt::format("r = vec4u(bitcast<vec2u>({}), 0u, 0u);", value);
    case 3:
      return fmt::format("r = vec4u(bitcast<vec3u>({}), 0u);", value);
    default:
      return fmt::format("r = bitcast<vec4u>({});", value);
  }
}

// One invocation per case: the case's call, its result as four words.
std::string shader_text(bool safe) {
  // The clause number is the function's index in the table, the same number a case carries as its
  // id. The doubled braces are fmt's way of writing a literal one.
  std::string cases;
  for (uint32_t id = 0; id < functions().size(); ++id) {
    cases += fmt::format("        case {}u: {{ {} }}\n", id, call_text(functions()[id]));
  }
  // The WGSL struct repeats the word order in which run() packs a case. Four u32 take 16 bytes,
  // which is the alignment of the vec4u after them, so the array's stride is 32 bytes without
  // padding. An id outside the table leaves r at zero.
  return std::string(easel::gx::shader_library()) + easel::gx::load_word_function(safe) +
         "struct Case { id: u32, off: u32, le: u32, frac: u32, args: vec4u }\n"
         "@group(0) @binding(0) var<storage, read> vbuf: array<u32>;\n"
         "@group(0) @binding(1) var<storage, read> calls: array<Case>;\n"
         "@group(0) @binding(2) var<storage, read_write> results: array<vec4u>;\n"
         "@compute @workgroup_size(1)\n"
         "fn main(@builtin(global_invocation_id) gid: vec3u) {\n"
         "    let c = calls[gid.x];\n"
         "    var r = vec4u(0u);\n"
         "    switch c.id {\n" +
         cases +
         "        default: {}\n"
         "    }\n"
         "    results[gid.x] = r;\n"
         "}\n";
}

// run() is one full trip to the GPU and back on the session's device, and expect_cases compares
// what it returns. The tests below differ in the cases they build and in whether safe fetch is on.
class ShaderLibrary : public easel_test::RendererSession {
 protected:
  static wgpu::Buffer buffer(uint64_t size, WGPUBufferUsage usage) {
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.size = size;
    return wgpu::Buffer::adopt(wgpuDeviceCreateBuffer(wgpu::g_device.get(), &descriptor));
  }

  // Runs the cases, one invocation each, and returns four result words per
  // case.
  std::vector<uint32_t> run(const std::vector<Case>& cases, bool safe) {
    const ModuleCheck check = check_module([&] { return create_wgsl_module(shader_text(safe)); });
    EXPECT_EQ(check.error, "");
    EXPECT_TRUE(check.messages.empty());
    // The empty result makes the size check in the callers fail, so they don't index into it.
    if (!check.error.empty()) {
      return {};
    }
    // Eight words per case, in the order of the shader's struct: four scalars, then the four args.
    std::vector<uint32_t> calls;
    for (const Case& c : cases) {
      calls.insert(calls.end(), {c.id, c.off, c.le, c.frac});
      calls.insert(calls.end(), c.args.begin(), c.args.end());
    }
    const uint64_t callsSize = calls.size() * 4;
    // One vec4u of 16 bytes per case.
    const uint64_t size = cases.size() * 16;

    // Exactly 16 bytes long, so a read past the last of kBytes also leaves the binding.
    const wgpu::Buffer input = buffer(kEnd, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    wgpuQueueWriteBuffer(wgpu::g_queue.get(), input.get(), 0, kBytes.data(), kBytes.size());
    const wgpu::Buffer callBuffer = buffer(callsSize, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    wgpuQueueWriteBuffer(wgpu::g_queue.get(), callBuffer.get(), 0, calls.data(), callsSize);
    // WebGPU allows MapRead together with CopyDst alone, so a storage buffer can't be mapped for
    // reading. The results are copied into a second buffer for that.
    const wgpu::Buffer output = buffer(size, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
    const wgpu::Buffer readback = buffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);

    std::array<WGPUBindGroupLayoutEntry, 3> layoutEntries{};
    for (uint32_t i = 0; i < layoutEntries.size(); ++i) {
      layoutEntries[i].binding = i;
      layoutEntries[i].visibility = WGPUShaderStage_Compute;
      // Has to agree with the shader's declarations: bindings 0 and 1 are read-only storage, and
      // binding 2 is written.
      layoutEntries[i].buffer.type = i < 2 ? WGPUBufferBindingType_ReadOnlyStorage : WGPUBufferBindingType_Storage;
    }
    WGPUBindGroupLayoutDescriptor layoutDescriptor{};
    layoutDescriptor.entryCount = layoutEntries.size();
    layoutDescriptor.entries = layoutEntries.data();
    const wgpu::BindGroupLayout layout =
        wgpu::BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(wgpu::g_device.get(), &layoutDescriptor));
    const WGPUBindGroupLayout layouts[] = {layout.get()};
    WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor{};
    pipelineLayoutDescriptor.bindGroupLayoutCount = 1;
    pipelineLayoutDescriptor.bindGroupLayouts = layouts;
    const wgpu::PipelineLayout pipelineLayout = wgpu::PipelineLayout::adopt(
        wgpuDeviceCreatePipelineLayout(wgpu::g_device.get(), &pipelineLayoutDescriptor));
    WGPUComputePipelineDescriptor pipelineDescriptor{};
    pipelineDescriptor.layout = pipelineLayout.get();
    pipelineDescriptor.compute.module = check.module.get();
    pipelineDescriptor.compute.entryPoint = wgpu::string_view("main");
    const wgpu::ComputePipeline pipeline =
        wgpu::ComputePipeline::adopt(wgpuDeviceCreateComputePipeline(wgpu::g_device.get(), &pipelineDescriptor));

    std::array<WGPUBindGroupEntry, 3> entries{};
    // The position in this array is the binding number: the bytes, the calls, the results.
    const std::array<std::pair<WGPUBuffer, uint64_t>, 3> bound{
        {{input.get(), kEnd}, {callBuffer.get(), callsSize}, {output.get(), size}}};
    for (uint32_t i = 0; i < entries.size(); ++i) {
      entries[i].binding = i;
      entries[i].buffer = bound[i].first;
      entries[i].size = bound[i].second;
    }
    WGPUBindGroupDescriptor groupDescriptor{};
    groupDescriptor.layout = layout.get();
    groupDescriptor.entryCount = entries.size();
    groupDescriptor.entries = entries.data();
    const wgpu::BindGroup group =
        wgpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(wgpu::g_device.get(), &groupDescriptor));

    wgpu::CommandEncoder commands = encoder();
    const wgpu::ComputePassEncoder pass =
        wgpu::ComputePassEncoder::adopt(wgpuCommandEncoderBeginComputePass(commands.get(), nullptr));
    wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    // The workgroup size is 1, so a workgroup is one case and gid.x is its index. The number of
    // cases must stay within the device's limit per dimension, 65535 by WebGPU's default.
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), static_cast<uint32_t>(cases.size()), 1, 1);
    // The pass has to end before its encoder can record the copy.
    wgpuComputePassEncoderEnd(pass.get());
    wgpuCommandEncoderCopyBufferToBuffer(commands.get(), output.get(), 0, readback.get(), 0, size);
    wgpu::submit(commands.get());

    struct Mapped {
      bool ok = false;
    };
    // Shared with the callback, so the flag still exists if the wait times out and run() returns
    // before the callback has been called.
    const auto mapped = std::make_shared<Mapped>();
    WGPUBufferMapCallbackInfo mapInfo{};
    // In this mode the callback runs inside wgpuInstanceWaitAny, so after a successful wait the
    // flag is set and no other thread touches it.
    mapInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    mapInfo.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
      wgpu::take_from_callback<Mapped>(userdata1)->ok = status == WGPUMapAsyncStatus_Success;
    };
    mapInfo.userdata1 = wgpu::share_with_callback(mapped);
    WGPUFutureWaitInfo wait{};
    wait.future = wgpuBufferMapAsync(readback.get(), WGPUMapMode_Read, 0, size, mapInfo);
    // The timeout is in nanoseconds: 30 seconds.
    EXPECT_EQ(wgpuInstanceWaitAny(wgpu::g_instance.get(), 1, &wait, 30'000'000'000ull), WGPUWaitStatus_Success);
    // Has its full size, filled with zeros, even if mapping fails; the check on data records that
    // failure.
    std::vector<uint32_t> out(cases.size() * 4);
    const void* data = mapped->ok ? wgpuBufferGetConstMappedRange(readback.get(), 0, size) : nullptr;
    EXPECT_NE(data, nullptr);
    if (data != nullptr) {
      std::memcpy(out.data(), data, size);
      wgpuBufferUnmap(readback.get());
    }
    return out;
  }

  void expect_cases(const std::vector<Case>& cases, bool safe) {
    const std::vector<uint32_t> out = run(cases, safe);
    // Fatal, as the loop indexes out by case, and run() returns nothing when the module failed to
    // build.
    ASSERT_EQ(out.size(), cases.size() * 4);
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      // Only the words a case expects are compared; the zero padding after them is not.
      for (size_t k = 0; k < c.expected.size(); ++k) {
        EXPECT_EQ(out[4 * i + k], c.expected[k]) << c.describe() << " component " << k << " (safe fetch " << safe
                                                 << ")";
      }
    }
  }
};

TEST_F(ShaderLibrary, LoadsAndFetchesMatchTheReferenceInsideTheBuffer) {
  // Inside the buffer the two variants of load_word must agree, so the same cases run with safe
  // fetch off and on.
  for (const bool safe : {false, true}) {
    std::vector<Case> cases;
    // The last start offsets are 14, 13 and 12, where the 2, 3 and 4 byte loads end exactly on the
    // last byte.
    loads(cases, 0, kEnd - 2, kEnd - 3, kEnd - 4);
    // Offset 7 is the largest here: four 16-bit components from it end at byte 14. Offsets 0 to 3
    // cover each position within a 32-bit word.
    integer_fetches(cases, {0, 1, 2, 3, 5, 7});
    float_fetches(cases, 3);
    color_fetches(cases, {0, 1, 2, 3, 9, 12});
    expect_cases(cases, safe);
  }
}

TEST_F(ShaderLibrary, SafeFetchReadsZeroPastTheEnd) {
  // Every read that runs over the 16 bytes: the missing bytes are zero.
  std::vector<Case> cases;
  // Offset 13 is the last at which a 3-byte load still fits, while a 4-byte load already misses
  // one byte there. From 16 on nothing is left and the result is 0.
  loads(cases, kEnd - 3, kEnd + 4, kEnd + 4, kEnd + 4);
  integer_fetches(cases, {13, 15, 16, 40});
  // Big-endian floats whose first byte is inside: their top byte is real.
  cases.push_back(call("fetch_f32_1", 13, false, 0, {u32(13, false)}));
  // The first component is the buffer's last whole word; the second starts at 16 and must be 0.
  cases.push_back(call("fetch_f32_2", 12, false, 0, {u32(12, false), 0u}));
  color_fetches(cases, {14, 15});
  // Run with safe fetch on only, since the zeros are promised for that variant.
  expect_cases(cases, true);
}

TEST_F(ShaderLibrary, TevHelpersMatchTheReference) {
  std::vector<Case> cases;
  tev_helpers(cases);
  // The TEV helpers take their operands from the case and read nothing from vbuf, so one variant
  // of load_word is enough.
  expect_cases(cases, false);
}

TEST_F(ShaderLibrary, TheCheckSeesAWrongResult) {
  // A reference that is off by one in one component must be reported.
  std::vector<Case> cases;
  // With each bound at 0 this makes six cases, three loads in two byte orders.
  loads(cases, 0, 0, 0, 0);
  cases[0].expected[0] += 1;
  // Calls run() directly, because expect_cases would report the planted difference as a failure of
  // this test.
  const std::vector<uint32_t> out = run(cases, false);
  ASSERT_EQ(out.size(), cases.size() * 4);
  // The shader's word plus one equals the altered reference, so the result really came from the
  // GPU and differs from that reference by exactly the planted 1.
  EXPECT_EQ(out[0] + 1, cases[0].expected[0]);
}

}  // namespace
}  // namespace wgsl_test
