/*
 * Assembles, as text, the WGSL that lights one part of a colour channel. Material and ambient each
 * resolve to a uniform member or a vertex input, and an unlit channel stops there with the rounded
 * material. A lit one fills a loop template with the fragments for light direction, attenuation
 * and diffuse factor. Those fragments are tied together by the WGSL names they share (ldir, dist,
 * dist2, attn), so the direction text must precede the attenuation text, and both must precede the
 * diffuse expression.
 */
#include "easel/gx/wgsl/lighting.h"

#include "easel/gx/wgsl/vertex_fetch.h"

#include <fmt/format.h>

#include <string_view>

namespace easel::gx {
namespace {

bool has_attr(const ShaderConfig& config, GXAttr attr) { return config.attrs[attr].attrType != GX_NONE; }

// A vertex with one colour carries it for channel 0, whichever it is;
// channel 1 reads a vertex colour only when the vertex has both.
std::string vertex_color(const ShaderConfig& config, uint8_t n) {
  if (n == 0) {
    if (has_attr(config, GX_VA_CLR0)) {
      return vtx_attr(config, GX_VA_CLR0);
    }
    if (has_attr(config, GX_VA_CLR1)) {
      return vtx_attr(config, GX_VA_CLR1);
    }
    // White is 255 in the fixed-point steps, so a white material passes the light sum on almost
    // unchanged.
    return "vec4f(1.0)";
  }
  if (has_attr(config, GX_VA_CLR0) && has_attr(config, GX_VA_CLR1)) {
    return vtx_attr(config, GX_VA_CLR1);
  }
  return "vec4f(1.0)";
}

// Register (0) or vertex (1) colour; member is "amb" or "mat".
std::string color_source(const ShaderConfig& config, uint32_t source, uint8_t n, std::string_view suffix,
                         std::string_view member) {
  switch (source) {
    case 0:
      // Channel 1, suffix "a" and member "mat" give ubuf.cc1a_mat.
      return fmt::format("ubuf.cc{}{}_{}", n, suffix, member);
    case 1:
      return vertex_color(config, n);
    default:
      return {};
  }
}

// Declares ldir, dist2 and dist for the fragments that follow; renaming one here breaks
// attenuation and diffuse.
std::string_view light_direction(uint32_t attnFn) {
  if (attnFn == 2) {
    // Without attenuation nothing divides by the distance later, so a light
    // exactly at the vertex falls back to the normal instead of NaN.
    return "\n          var ldir = light.pos - mv_pos;"
           "\n          var dist2 = dot(ldir, ldir);"
           "\n          var dist = sqrt(dist2);"
           "\n          ldir = select(mv_nrm, ldir / max(dist, 1e-20), dist > 0.0);";
  }
  return "\n          var ldir = light.pos - mv_pos;"
         "\n          var dist2 = dot(ldir, ldir);"
         "\n          var dist = sqrt(dist2);"
         "\n          ldir = ldir / dist;";
}

std::string attenuation(uint32_t attnFn, uint32_t diffFn) {
  switch (attnFn) {
    case 0: {
      // With a diffuse function the distance coefficients are normalised first; without one they
      // are used as they stand.
      const std::string_view distAttn = diffFn != 0 ? "dot(normalize(light.dist_att), vec3f(1.0, attn, attn * attn))"
                                                    : "dot(light.dist_att, vec3f(1.0, attn, attn * attn))";
      // attn does two jobs: first the cosine between normal and light direction, zero when the
      // normal faces away from the light, then the final factor. WGSL's select takes the false
      // value first, so a dist_attn of 0 yields 1 for a positive cos_attn and 0 otherwise, never a
      // division result.
      return fmt::format(
          "\n          attn = select(0.0, max(0.0, dot({0}, light.dir)), dot({0}, ldir) >= 0.0);"
          "\n          var cos_attn = dot(light.cos_att, vec3f(1.0, attn, attn * attn));"
          "\n          var dist_attn = {1};"
          "\n          attn = select(select(0.0, 1.0, cos_attn > 0.0), max(0.0, cos_attn / dist_attn), dist_attn != "
          "0.0);",
          "mv_nrm", distAttn);
    }
    case 1:
      // A quadratic in the cosine over a quadratic in the distance: at dist 2, dist_att (a, b, c)
      // gives a + 2b + 4c.
      return "\n          var cosine = max(0.0, dot(ldir, light.dir));"
             "\n          var cos_attn = dot(light.cos_att, vec3f(1.0, cosine, cosine * cosine));"
             "\n          var dist_attn = dot(light.dist_att, vec3f(1.0, dist, dist2));"
             "\n          attn = max(0.0, cos_attn / dist_attn);";
    case 2:
      // Lands on the line of the declaration "var attn: f32;".
      return "attn = 1.0;";
    default:
      return {};
  }
}

// Function 1 keeps the sign, so a light behind the surface takes away from the sum; function 2
// stops at zero.
std::string_view diffuse(uint32_t diffFn) {
  switch (diffFn) {
    case 0:
      return "1.0";
    case 1:
      return "dot(ldir, mv_nrm)";
    case 2:
      return "max(0.0, dot(ldir, mv_nrm))";
    default:
      return {};
  }
}

}  // namespace

std::string lighting_func(const ShaderConfig& config, const ColorChannelConfig& channel, uint8_t n, bool alpha) {
  const std::string_view suffix = alpha ? "a" : "";
  const std::string material = color_source(config, channel.matSrc, n, suffix, "mat");
  // The colour part assigns the whole vector with alpha 1, so its text has to come before the
  // alpha part's or it would overwrite that alpha.
  const std::string target = alpha ? fmt::format("out.cc{}.a", n) : fmt::format("out.cc{}", n);
  if (!channel.lightingEnabled) {
    if (alpha) {
      return fmt::format("\n    {0}.a = f32(i32(round({1}.a * 255.0))) / 255.0;", fmt::format("out.cc{}", n),
                         material);
    }
    return fmt::format("\n    {0} = vec4f(vec3f(vec3i(round({1}.rgb * 255.0))) / 255.0, 1.0);", target, material);
  }
  const std::string ambient = color_source(config, channel.ambSrc, n, suffix, "amb");
  // material x lacc / 255 as the console's (m x (l + (l >> 7))) >> 8.
  const std::string_view final =
      alpha ? "f32((material * (lacc + (lacc >> 7u))) >> 8u) / 255.0"
            : "vec4f(vec3f((material * (lacc + (lacc >> vec3u(7u)))) >> vec3u(8u)) / 255.0, 1.0)";
  const std::string_view selector = alpha ? ".a" : ".rgb";
  const std::string_view intType = alpha ? "i32" : "vec3i";
  const std::string_view zero = alpha ? "0" : "vec3i(0)";
  const std::string_view maximum = alpha ? "255" : "vec3i(255)";
  constexpr uint32_t kLights = 8;
  // The sum is a signed integer clamped once after the loop, so a negative light can cancel an
  // earlier bright one. Material 200 with a sum of 128 gives 200 * (128 + 1) >> 8 = 100, and a sum
  // of 255 returns the material exactly. The outer braces scope the locals, so several of these
  // blocks can sit in one function.
  return fmt::format(
      "\n    {{"
      "\n      var lighting = {11}(round({5}{8} * 255.0));"
      "\n      for (var i = 0u; i < {1}u; i++) {{"
      "\n          if ((ubuf.lightState{0}{9} & (1u << i)) == 0u) {{ continue; }}"
      "\n          var light = ubuf.lights[i];{10}"
      "\n          var attn: f32;{2}"
      "\n          var diff = {3};"
      "\n          lighting = lighting + {11}(round(attn * diff * light.color{8} * 255.0));"
      "\n      }}"
      "\n      let lacc = clamp(lighting, {13}, {14});"
      "\n      let material = {11}(round({4}{8} * 255.0));"
      "\n      {15} = {16};"
      "\n    }}",
      n, kLights, attenuation(channel.attnFn, channel.diffFn), diffuse(channel.diffFn), material, ambient, "", "",
      selector, suffix, light_direction(channel.attnFn), intType, "", zero, maximum, target, final);
}

}  // namespace easel::gx
