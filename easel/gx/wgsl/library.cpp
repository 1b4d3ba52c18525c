/*
 * Supplies the WGSL text with which shaders read packed values from storage buffers and do TEV
 * arithmetic. A read passes through layers: fetch_* calls raw_fetch_* or load_*, which turn a byte
 * offset into word reads through load_word, pick out the bytes and, for multi-byte values with le
 * false, swap them; fetch_* then scales integers by 2^-frac or divides colours by their channel's
 * maximum. kLibrary calls load_word without defining it, so a shader that includes
 * shader_library() also needs the text from load_word_function(). The tev_* functions touch no
 * buffer.
 */
#include "easel/gx/wgsl/library.h"

namespace easel::gx {
namespace {

// Buffers hold the guest's bytes as they were in memory: byte k of a word
// is bits 8k to 8k + 7. "le" false means the value is stored big-endian,
// as the console stores it.
constexpr std::string_view kLibrary = R"(fn bswap32(v: u32, le: bool) -> u32 {
    if (le) { return v; }
    return ((v & 0xFFu) << 24u) | ((v & 0xFF00u) << 8u) | ((v >> 8u) & 0xFF00u) | (v >> 24u);
}

fn bswap16(v: u32, le: bool) -> u32 {
    if (le) { return v; }
    return ((v & 0xFFu) << 8u) | (v >> 8u);
}

fn load_u8(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    return (load_word(p, byte_off >> 2u) >> ((byte_off & 3u) * 8u)) & 0xFFu;
}

fn load_u32_raw(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    let s = byte_off & 3u;
    let word = byte_off >> 2u;
    let lo = load_word(p, word);
    if (s == 0u) { return lo; }
    let hi = load_word(p, word + 1u);
    return (lo >> (8u * s)) | (hi << (32u - 8u * s));
}

fn load_u16(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    let s = byte_off & 3u;
    let word = byte_off >> 2u;
    let lo = load_word(p, word);
    var v: u32;
    if (s <= 2u) {
        v = (lo >> (8u * s)) & 0xFFFFu;
    } else {
        v = (lo >> 24u) | ((load_word(p, word + 1u) & 0xFFu) << 8u);
    }
    return bswap16(v, le);
}

fn load_u24_raw(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    let s = byte_off & 3u;
    let word = byte_off >> 2u;
    let lo = load_word(p, word);
    if (s <= 1u) { return (lo >> (8u * s)) & 0x00FFFFFFu; }
    let hi = load_word(p, word + 1u);
    return ((lo >> (8u * s)) | (hi << (32u - 8u * s))) & 0x00FFFFFFu;
}

fn load_u24(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    let v = load_u24_raw(p, byte_off);
    if (le) { return v; }
    return ((v & 0xFFu) << 16u) | (v & 0xFF00u) | ((v >> 16u) & 0xFFu);
}

fn load_u32(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return bswap32(load_u32_raw(p, byte_off), le);
}

fn load_f32(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return bitcast<f32>(load_u32(p, byte_off, le));
}

fn raw_fetch_u8_1(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    return load_u8(p, byte_off);
}

fn raw_fetch_u8_2(p: ptr<storage, array<u32>>, byte_off: u32) -> vec2u {
    let s = byte_off & 3u;
    let word = byte_off >> 2u;
    let lo = load_word(p, word);
    if (s < 3u) { return vec2u((lo >> (8u * s)) & 0xFFu, (lo >> (8u * s + 8u)) & 0xFFu); }
    return vec2u(lo >> 24u, load_word(p, word + 1u) & 0xFFu);
}

fn raw_fetch_u8_3(p: ptr<storage, array<u32>>, byte_off: u32) -> vec3u {
    let v = load_u24_raw(p, byte_off);
    return vec3u(v & 0xFFu, (v >> 8u) & 0xFFu, v >> 16u);
}

fn raw_fetch_u8_4(p: ptr<storage, array<u32>>, byte_off: u32) -> vec4u {
    let v = load_u32_raw(p, byte_off);
    return vec4u(v & 0xFFu, (v >> 8u) & 0xFFu, (v >> 16u) & 0xFFu, v >> 24u);
}

fn raw_fetch_u16_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return load_u16(p, byte_off, le);
}

fn raw_fetch_u16_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2u {
    return vec2u(load_u16(p, byte_off, le), load_u16(p, byte_off + 2u, le));
}

fn raw_fetch_u16_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3u {
    return vec3u(load_u16(p, byte_off, le), load_u16(p, byte_off + 2u, le), load_u16(p, byte_off + 4u, le));
}

fn raw_fetch_u16_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4u {
    return vec4u(load_u16(p, byte_off, le), load_u16(p, byte_off + 2u, le), load_u16(p, byte_off + 4u, le),
                 load_u16(p, byte_off + 6u, le));
}

fn raw_fetch_f32_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return load_f32(p, byte_off, le);
}

fn raw_fetch_f32_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2f {
    return vec2f(load_f32(p, byte_off, le), load_f32(p, byte_off + 4u, le));
}

fn raw_fetch_f32_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3f {
    return vec3f(load_f32(p, byte_off, le), load_f32(p, byte_off + 4u, le), load_f32(p, byte_off + 8u, le));
}

fn raw_fetch_f32_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(load_f32(p, byte_off, le), load_f32(p, byte_off + 4u, le), load_f32(p, byte_off + 8u, le),
                 load_f32(p, byte_off + 12u, le));
}

fn fetch_u8_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return ldexp(f32(raw_fetch_u8_1(p, byte_off)), -i32(frac));
}

fn fetch_u8_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    return ldexp(vec2f(raw_fetch_u8_2(p, byte_off)), vec2i(-i32(frac)));
}

fn fetch_u8_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    return ldexp(vec3f(raw_fetch_u8_3(p, byte_off)), vec3i(-i32(frac)));
}

fn fetch_u8_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    return ldexp(vec4f(raw_fetch_u8_4(p, byte_off)), vec4i(-i32(frac)));
}

fn fetch_s8_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    let v = bitcast<i32>(raw_fetch_u8_1(p, byte_off) << 24u) >> 24u;
    return ldexp(f32(v), -i32(frac));
}

fn fetch_s8_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    let v = bitcast<vec2i>(raw_fetch_u8_2(p, byte_off) << vec2u(24u)) >> vec2u(24u);
    return ldexp(vec2f(v), vec2i(-i32(frac)));
}

fn fetch_s8_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    let v = bitcast<vec3i>(raw_fetch_u8_3(p, byte_off) << vec3u(24u)) >> vec3u(24u);
    return ldexp(vec3f(v), vec3i(-i32(frac)));
}

fn fetch_s8_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    let v = bitcast<vec4i>(raw_fetch_u8_4(p, byte_off) << vec4u(24u)) >> vec4u(24u);
    return ldexp(vec4f(v), vec4i(-i32(frac)));
}

fn fetch_u16_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return ldexp(f32(raw_fetch_u16_1(p, byte_off, le)), -i32(frac));
}

fn fetch_u16_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    return ldexp(vec2f(raw_fetch_u16_2(p, byte_off, le)), vec2i(-i32(frac)));
}

fn fetch_u16_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    return ldexp(vec3f(raw_fetch_u16_3(p, byte_off, le)), vec3i(-i32(frac)));
}

fn fetch_u16_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    return ldexp(vec4f(raw_fetch_u16_4(p, byte_off, le)), vec4i(-i32(frac)));
}

fn fetch_s16_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    let v = bitcast<i32>(raw_fetch_u16_1(p, byte_off, le) << 16u) >> 16u;
    return ldexp(f32(v), -i32(frac));
}

fn fetch_s16_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    let v = bitcast<vec2i>(raw_fetch_u16_2(p, byte_off, le) << vec2u(16u)) >> vec2u(16u);
    return ldexp(vec2f(v), vec2i(-i32(frac)));
}

fn fetch_s16_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    let v = bitcast<vec3i>(raw_fetch_u16_3(p, byte_off, le) << vec3u(16u)) >> vec3u(16u);
    return ldexp(vec3f(v), vec3i(-i32(frac)));
}

fn fetch_s16_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    let v = bitcast<vec4i>(raw_fetch_u16_4(p, byte_off, le) << vec4u(16u)) >> vec4u(16u);
    return ldexp(vec4f(v), vec4i(-i32(frac)));
}

fn fetch_f32_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return raw_fetch_f32_1(p, byte_off, le);
}

fn fetch_f32_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2f {
    return raw_fetch_f32_2(p, byte_off, le);
}

fn fetch_f32_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3f {
    return raw_fetch_f32_3(p, byte_off, le);
}

fn fetch_f32_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return raw_fetch_f32_4(p, byte_off, le);
}

fn fetch_rgb565(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u16(p, byte_off, le);
    return vec4f(f32((v >> 11u) & 0x1Fu) / 31.0, f32((v >> 5u) & 0x3Fu) / 63.0, f32(v & 0x1Fu) / 31.0, 1.0);
}

fn fetch_rgb8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(vec3f(raw_fetch_u8_3(p, byte_off)) / 255.0, 1.0);
}

fn fetch_rgbx8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(vec3f(raw_fetch_u8_4(p, byte_off).xyz) / 255.0, 1.0);
}

fn fetch_rgba4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u16(p, byte_off, le);
    return vec4f(f32((v >> 12u) & 0xFu), f32((v >> 8u) & 0xFu), f32((v >> 4u) & 0xFu), f32(v & 0xFu)) / 15.0;
}

fn fetch_rgba6(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u24(p, byte_off, le);
    return vec4f(f32((v >> 18u) & 0x3Fu), f32((v >> 12u) & 0x3Fu), f32((v >> 6u) & 0x3Fu), f32(v & 0x3Fu)) / 63.0;
}

fn fetch_rgba8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(raw_fetch_u8_4(p, byte_off)) / 255.0;
}

fn tev_overflow_f32(in: f32) -> f32 {
    let x = round(in * 255.0);
    return (x - floor(x / 256.0) * 256.0) / 255.0;
}

fn tev_overflow_vec3f(in: vec3f) -> vec3f {
    let x = round(in * 255.0);
    return (x - floor(x / 256.0) * 256.0) / 255.0;
}

fn tev_overflow_vec4f(in: vec4f) -> vec4f {
    let x = round(in * 255.0);
    return (x - floor(x / 256.0) * 256.0) / 255.0;
}

fn tev_s24_fixed_vec2i(in: vec2i) -> vec2i {
    return (in << vec2u(8u)) >> vec2u(8u);
}

fn tev_byte_f32(in: f32) -> i32 {
    return i32(round(in * 255.0));
}

fn tev_byte_vec3f(in: vec3f) -> vec3i {
    return vec3i(round(in * 255.0));
}

fn tev_regular_i32(a: i32, b: i32, c: i32, d: i32, bias: i32, scale: u32, is_sub: bool) -> i32 {
    var d_part = d + bias;
    var lerp_part = (a << 8u) + (b - a) * (c + (c >> 7u));
    if (scale == 1u) {
        d_part = d_part << 1u;
        lerp_part = lerp_part << 1u;
    } else if (scale == 2u) {
        d_part = d_part << 2u;
        lerp_part = lerp_part << 2u;
    }
    if (scale != 3u) {
        lerp_part = lerp_part + select(128, 127, is_sub);
    }
    let lerp = lerp_part >> 8u;
    var result = select(d_part + lerp, d_part - lerp, is_sub);
    if (scale == 3u) {
        result = result >> 1u;
    }
    return result;
}

fn tev_regular_f32(a: f32, b: f32, c: f32, d: f32, bias: i32, scale: u32, is_sub: bool) -> f32 {
    return f32(tev_regular_i32(tev_byte_f32(a), tev_byte_f32(b), tev_byte_f32(c), tev_byte_f32(d), bias, scale,
                               is_sub)) / 255.0;
}

fn tev_regular_vec3f(a: vec3f, b: vec3f, c: vec3f, d: vec3f, bias: i32, scale: u32, is_sub: bool) -> vec3f {
    return vec3f(tev_regular_f32(a.x, b.x, c.x, d.x, bias, scale, is_sub),
                 tev_regular_f32(a.y, b.y, c.y, d.y, bias, scale, is_sub),
                 tev_regular_f32(a.z, b.z, c.z, d.z, bias, scale, is_sub));
}
)";

}  // namespace

// The view refers to a constant, so it stays valid for the whole run. Details an edit to the text
// must keep: load_u32_raw returns early at s == 0 because WGSL takes shift amounts modulo 32, so
// hi << 32u would OR the whole next word in. Signed fetches shift the value to the top and back to
// extend its sign: byte 0xC0 becomes -64, and with frac 6 gives -1.0. In tev_regular_i32, c + (c
// >> 7u) turns 255 into 256 so that full weight reaches b: a = 0, b = 255, c = 255 at scale 0
// gives (65280 + 128) >> 8 = 255.
std::string_view shader_library() { return kLibrary; }

// Both texts declare the same name, parameters and result, so the loaders in kLibrary compile with
// either; a change to the signature has to be made in both and in the calls. A shader takes
// exactly one of them, since WGSL rejects two module-scope declarations of one name. It may stand
// before or after the library text, because WGSL lets a function be used ahead of its declaration.
// word_idx counts 32-bit words, so callers pass byte_off >> 2u: byte offset 14 falls in word 3, at
// byte 2.
std::string load_word_function(bool safeVertexFetch) {
  // The choice is made while the text is built, so a shader carries either a test on each word or
  // none. It matters at a buffer's end, because a loader may ask for the word after the one its
  // offset falls in: load_u32_raw does so for offsets that are not a multiple of 4, load_u24_raw
  // from byte 2 of a word on, and load_u16 and raw_fetch_u8_2 only at byte 3.
  if (safeVertexFetch) {
    // arrayLength gives the number of words in the bound array, and a word past it reads as 0. The
    // test is per word, not per value, so a value that straddles the end keeps its real bytes: in
    // a buffer of 4 words, load_u32_raw at byte 14 takes bytes 14 and 15 from word 3 as its low
    // half and 0 for the rest; with le false, load_u32 then swaps these two bytes into the high
    // half. A float wholly past the end comes out as 0.0.
    return "fn load_word(p: ptr<storage, array<u32>>, word_idx: u32) -> u32 {\n"
           "    if (word_idx < arrayLength(p)) { return (*p)[word_idx]; }\n"
           "    return 0u;\n"
           "}\n";
  }
  // Without the test, word_idx must be below the array's length; WGSL does not fix which value a
  // read beyond it yields. The buffer therefore has to cover the following word whenever a loader
  // reads it: a 32-bit value at byte 14 needs 5 words, while one at byte 12 needs 4, since
  // load_u32_raw returns before its second read there.
  return "fn load_word(p: ptr<storage, array<u32>>, word_idx: u32) -> u32 {\n"
         "    return (*p)[word_idx];\n"
         "}\n";
}

}  // namespace easel::gx
