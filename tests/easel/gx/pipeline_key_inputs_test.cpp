// The key builder reads nothing outside kPipelineKeyInputs. The command
// processor stores a new stateEpoch only when a listed member changes and
// reuses the last key otherwise, so a member the key reads but the list
// lacks would draw with a stale pipeline.
//
// A table gives every member of GXState another valid value in turn; a key
// that changes names a member that must be listed. The table is checked to
// cover the whole record, so a new member cannot slip past it.
#include "easel/common.h"
#include "tests/easel/gx/key_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace key_test {
namespace {

using Spans = std::vector<std::span<std::byte>>;

// The bytes of the whole object, its inner padding included. The span points into the value and is
// good only as long as that value stays in place.
template <typename T>
Spans spans_of(T& value) {
  return {std::as_writable_bytes(std::span<T, 1>(&value, 1))};
}

// One row per member, or per part of a member where the key reads only some of it. The rows serve
// three tests: the spans prove that the table covers the record, and the mutations show which
// members reach the key.
struct MemberCase {
  // Compared as text with the names in kPipelineKeyInputs, so both must spell a member the same
  // way, including forms such as "arrays[].stride".
  std::string_view name;
  // Takes the state as an argument, so one row can be applied to g_gxState and to a local record
  // alike.
  Spans (*bytes)(GXState& state);
  // Needed to work out how much padding may lie in front of the member.
  size_t alignment;
  // Null for a member that cannot be given another value without a device.
  void (*mutate)(GXState& state);
};

// The mutation is variadic because the preprocessor splits arguments at commas inside braces and
// square brackets, as in the copyTextures row. The name is made from the member itself, so the two
// cannot drift apart.
#define MEMBER(member, ...)                                                         \
  MemberCase {                                                                      \
#member, [](GXState& s) { return spans_of(s.member); }, alignof(decltype(GXState::member)), \
        [](GXState& s) { __VA_ARGS__; }                                            \
  }

// The fields of one array lie next to each other in memory, so a single field of all arrays is not
// one block: it gives one span per array. Separate rows let the list name the stride and byte
// order without the data pointer, size and cached range.
#define ARRAY_FIELD(field, ...)                                                     \
  MemberCase {                                                                      \
    "arrays[]." #field,                                                             \
        [](GXState& s) {                                                            \
          Spans parts;                                                              \
          for (ArrayState& a : s.arrays) parts.push_back(spans_of(a.field)[0]);     \
          return parts;                                                             \
        },                                                                          \
        alignof(decltype(ArrayState::field)), [](GXState& s) { __VA_ARGS__; }      \
  }

// Supplies a non-null address for the array pointer and the copy-map keys. It has static storage,
// so the address stays valid, and captureless lambdas can use it.
const int kSomewhere = 0;

// Each new value must differ from the one in mutation_base(), or the key test stops with an
// assertion: dualTexTran goes to 0 because the base has 1. For a listed member the change must
// also reach the key, so it touches an element that is in use, such as TEV stage 0. The order of
// the rows is free, as the coverage test sorts them by address.
const MemberCase kMembers[] = {
    MEMBER(pnMtx, s.pnMtx[3].pos.m[0].x = 2.0f),
    MEMBER(currentPnMtx, s.currentPnMtx = 5),
    MEMBER(proj, s.proj.m[2].z = 3.0f),
    MEMBER(projType, s.projType = 1),
    MEMBER(fogType, s.fogType = 3),
    MEMBER(fogA, s.fogA = 1.0f),
    MEMBER(fogB, s.fogB = 2.0f),
    MEMBER(fogC, s.fogC = 3.0f),
    MEMBER(fogARaw, s.fogARaw = 4.0f),
    MEMBER(fogColor, s.fogColor.x = 0.5f),
    MEMBER(fogParam0, s.fogParam0 = 1),
    MEMBER(fogParam1, s.fogParam1 = 2),
    MEMBER(fogParam2, s.fogParam2 = 3),
    MEMBER(fogBMantissa, s.fogBMantissa = 3),
    MEMBER(fogBShift, s.fogBShift = 4),
    MEMBER(cullMode, s.cullMode = 1),
    MEMBER(lineSizeReg, s.lineSizeReg = 0x1234),
    MEMBER(lineTexOffset, s.lineTexOffset = 2),
    MEMBER(pointTexOffset, s.pointTexOffset = 3),
    MEMBER(lineHalfAspect, s.lineHalfAspect = true),
    MEMBER(blendMode, s.blendMode = 3),
    MEMBER(blendFacSrc, s.blendFacSrc = 2),
    MEMBER(blendFacDst, s.blendFacDst = 3),
    MEMBER(logicOp, s.logicOp = 7),
    MEMBER(depthFunc, s.depthFunc = 1),
    MEMBER(clearColor, s.clearColor.x = 1.0f),
    MEMBER(clearDepth, s.clearDepth = 5),
    MEMBER(pixelFormat, s.pixelFormat = 0),
    MEMBER(zFormat, s.zFormat = 2),
    MEMBER(zCompLoc, s.zCompLoc = true),
    MEMBER(zTexOp, s.zTexOp = 2),
    MEMBER(zTexType, s.zTexType = 2),
    MEMBER(zTexBias, s.zTexBias = 6),
    MEMBER(dstAlpha, s.dstAlpha = 0x20),
    MEMBER(alphaCompare, s.alphaCompare.comp1 = 2),
    MEMBER(colorRegs, s.colorRegs[1].x = 0.5f),
    MEMBER(kcolors, s.kcolors[2].y = 0.25f),
    MEMBER(colorChannelConfig, s.colorChannelConfig[0].diffFn = 1),
    MEMBER(colorChannelState, s.colorChannelState[0].lightMask = 0xFF),
    MEMBER(lights, s.lights[2].color.x = 1.0f),
    MEMBER(preparedLights, s.preparedLights[1].position.y = 3.0f),
    MEMBER(lightsDirty, s.lightsDirty = false),
    MEMBER(tevStages, s.tevStages[0].colorPass.a = 12),
    MEMBER(textures, s.textures[3].texObj.image0 = 77; s.textures[3].texture = std::make_shared<easel::gfx::TextureRef>()),
    MEMBER(loadedTexObjs, s.loadedTexObjs[1].id = 9),
    MEMBER(tluts, s.tluts[4].entries = 16),
    MEMBER(viewportPolicy, s.viewportPolicy = 3),
    MEMBER(logicalViewport, s.logicalViewport.width = 320.0f),
    MEMBER(renderViewport, s.renderViewport.height = 240.0f),
    MEMBER(logicalScissor, s.logicalScissor.x = 5),
    MEMBER(renderScissor, s.renderScissor.y = 6),
    MEMBER(xfViewport, s.xfViewport[0] = 1.0f),
    MEMBER(xfProjection, s.xfProjection[2] = 3.0f),
    MEMBER(texMtxs, s.texMtxs[4].m[1].y = 2.0f),
    MEMBER(postMtxs, s.postMtxs[7].m[2].z = 1.0f),
    MEMBER(tcgs, s.tcgs[0].matrix = 33),
    MEMBER(texCoordScales, s.texCoordScales[0].sizeS = 63),
    MEMBER(lastVtxSize, s.lastVtxSize = 20),
    MEMBER(lastVtxFmt, s.lastVtxFmt = 3),
    MEMBER(vtxDesc, s.vtxDesc[GX_VA_TEX1] = GX_DIRECT),
    MEMBER(sourceVtxDesc, s.sourceVtxDesc[GX_VA_POS] = GX_INDEX8),
    MEMBER(vtxFmts, s.vtxFmts[0][GX_VA_POS].compType = GX_S16),
    MEMBER(tevSwapTable, s.tevSwapTable[1][0] = 3),
    MEMBER(indStages, s.indStages[0].scaleS = 3),
    MEMBER(indMtxs, s.indMtxs[1].m[2] = 0.5f),
    MEMBER(indMask, s.indMask = 3),
    MEMBER(bbox, s.bbox[0] = 5),
    ARRAY_FIELD(data, s.arrays[GX_VA_NRM].data = &kSomewhere),
    ARRAY_FIELD(size, s.arrays[GX_VA_NRM].size = 100),
    ARRAY_FIELD(stride, s.arrays[GX_VA_NRM].stride = 9),
    ARRAY_FIELD(littleEndian, s.arrays[GX_VA_NRM].littleEndian = true),
    ARRAY_FIELD(cachedRange, s.arrays[GX_VA_NRM].cachedRange = {4, 8}),
    MEMBER(texCopySrc, s.texCopySrc[2] = 64),
    MEMBER(dispCopySrc, s.dispCopySrc[3] = 480),
    MEMBER(texCopySrcRender, s.texCopySrcRender = true),
    MEMBER(texCopyFormat, s.texCopyFormat = 6),
    MEMBER(texCopyDstWidth, s.texCopyDstWidth = 32),
    MEMBER(texCopyDstHeight, s.texCopyDstHeight = 16),
    MEMBER(texCopyMipmap, s.texCopyMipmap = true),
    MEMBER(dispCopyDstWidth, s.dispCopyDstWidth = 320),
    MEMBER(dispCopyDstHeight, s.dispCopyDstHeight = 240),
    MEMBER(dispCopyYScale, s.dispCopyYScale = 2.0f),
    MEMBER(dispCopyGamma, s.dispCopyGamma = 1),
    MEMBER(copyDstStride, s.copyDstStride = 31),
    MEMBER(copyFilterAA, s.copyFilterAA = true),
    MEMBER(copyFilterVF, s.copyFilterVF = true),
    MEMBER(copySamplePattern, s.copySamplePattern[1][0] = 6),
    MEMBER(copyVFilter, s.copyVFilter[3] = 21),
    MEMBER(copyClamp, s.copyClamp = 3),
    MEMBER(copyFrame2Field, s.copyFrame2Field = 2),
    MEMBER(peFieldMask, s.peFieldMask = 1),
    MEMBER(peFieldMode, s.peFieldMode = 1),
    MEMBER(bpReg58, s.bpReg58 = 1),
    MEMBER(fogRange, s.fogRange = 342),
    MEMBER(fogRangeK, s.fogRangeK[2] = 0x123456),
    MEMBER(xfReg1000, s.xfReg1000 = 1),
    MEMBER(dualTexTran, s.dualTexTran = 0),
    MEMBER(zScale, s.zScale = 2.0f),
    MEMBER(zOffset, s.zOffset = 1.0f),
    MEMBER(scissorOffset, s.scissorOffset[0] = -342),
    MEMBER(copyTexturesByAddress, s.copyTexturesByAddress[&kSomewhere] = {}),
    MEMBER(copyTextures, s.copyTextures[{&kSomewhere, 8, 8, GX_TF_RGBA8}] = {}),
    MEMBER(displayCopyTexture, s.displayCopyTexture = std::make_shared<easel::gfx::TextureRef>()),
    MemberCase{"displayCopyBindGroup", [](GXState& s) { return spans_of(s.displayCopyBindGroup); },
               alignof(decltype(GXState::displayCopyBindGroup)), nullptr},
    MEMBER(displayCopySize, s.displayCopySize.width = 640),
    MEMBER(depthCompare, s.depthCompare = false),
    MEMBER(zFreeze, s.zFreeze = false),
    MemberCase{"zFreezeRef[0..2]",
               [](GXState& s) {
                 // The first three floats have a row apart from the fourth, because only
                 // zFreezeRef[3] is expected in the list. One row for the whole array would hide
                 // which part the key reads.
                 return Spans{std::as_writable_bytes(std::span<float>(s.zFreezeRef.data(), 3))};
               },
               alignof(float), [](GXState& s) { s.zFreezeRef[0] = 9.0f; }},
    MemberCase{"zFreezeRef[3]", [](GXState& s) { return spans_of(s.zFreezeRef[3]); }, alignof(float),
               [](GXState& s) { s.zFreezeRef[3] = 0.0f; }},
    MEMBER(depthUpdate, s.depthUpdate = false),
    MEMBER(colorUpdate, s.colorUpdate = false),
    MEMBER(alphaUpdate, s.alphaUpdate = false),
    MEMBER(numChans, s.numChans = 2),
    MEMBER(numIndStages, s.numIndStages = 2),
    MEMBER(numTevStages, s.numTevStages = 3),
    MEMBER(numTexGens, s.numTexGens = 3),
    MEMBER(stateDirty, s.stateDirty = false),
    MEMBER(stateEpoch, s.stateEpoch += 7),
    MEMBER(bpRegs, s.bpRegs[0x41] = 0x41000001),
    MEMBER(xfRegs, s.xfRegs[3] = 5),
    MEMBER(xfRegsValid, s.xfRegsValid[0] = 1),
};

#undef MEMBER
#undef ARRAY_FIELD

// The fixed state with every listed feature in use, so that a change of
// any member the key reads shows in the key.
GXState mutation_base() {
  // The fixed state leaves indirect texturing and the depth texture off and uses one coordinate
  // generator. A key that drops the settings of unused features would then hide changes to them.
  GXState s = fixed_state();
  s.numTexGens = 2;
  // Reads coordinate 1 (source 4 + 1), giving the indirect stage below a generator of its own.
  s.tcgs[1] = {0, 5, 0, 64, false, false, {}};
  // The count, the stage's settings and the reference from TEV stage 0 go together; with one of
  // them missing, the indirect stage could count as unused.
  s.numIndStages = 1;
  s.indStages[0] = {1, 1, 0, 0};
  s.tevStages[0].indTexStage = 0;
  s.tevStages[0].indTexMtxId = 1;
  // With the operation at 0 the type and bias could have no effect on the key. The table then
  // moves these three to 2, 2 and 6.
  s.zTexOp = 1;
  s.zTexType = 1;
  s.zTexBias = 5;
  return s;
}

bool listed(std::string_view name) {
  return std::any_of(kPipelineKeyInputs.begin(), kPipelineKeyInputs.end(),
                     [&](const PipelineKeyInput& input) { return input.name == name; });
}

// Copies the bytes out, because the spans look at live memory and would show the new values after
// a mutation. For members such as shared pointers and maps these are plain bytes for comparison
// and own nothing.
std::vector<std::vector<std::byte>> snapshot(const Spans& spans) {
  std::vector<std::vector<std::byte>> copy;
  for (const std::span<std::byte>& part : spans) {
    copy.emplace_back(part.begin(), part.end());
  }
  return copy;
}

// Lays the pieces of all rows end to end and compares the result with the real layout of the
// record. This is what makes the next test complete: a member without a row would never be mutated
// there, and the key could read it unnoticed.
TEST(PipelineKeyInputs, TheMutationTableCoversEveryMemberOfTheState) {
  auto state = std::make_unique<GXState>();
  auto* const begin = reinterpret_cast<std::byte*>(state.get());
  struct Piece {
    std::byte* at;
    size_t size;
    size_t alignment;
    std::string_view name;
  };
  std::vector<Piece> pieces;
  std::set<std::string_view> names;
  for (const MemberCase& member : kMembers) {
    // A repeated name would make it unclear which row a list entry refers to.
    EXPECT_TRUE(names.insert(member.name).second) << member.name;
    for (const std::span<std::byte>& part : member.bytes(*state)) {
      pieces.push_back({part.data(), part.size(), member.alignment, member.name});
    }
  }
  // Sorting by address also interleaves the array fields: all fields of array 0 come first, then
  // those of array 1, as they lie in memory.
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
  // Each piece starts where the previous one ended, after the padding its
  // alignment needs and no more: a member missing from the table leaves a
  // hole.
  size_t cursor = 0;
  for (const Piece& piece : pieces) {
    const size_t offset = static_cast<size_t>(piece.at - begin);
    // With the cursor at 5 and an alignment of 4 the piece must start at 8. If a four-byte member
    // at 8 had no row, the next piece would start at 12 and fail.
    EXPECT_EQ(offset, easel::align_up(cursor, piece.alignment)) << "a member before " << piece.name;
    // Continues from where the piece really is, not from where it was expected, so one hole is
    // reported once and does not upset the pieces after it.
    cursor = offset + piece.size;
  }
  // After the last piece only the padding that rounds the record up to its own alignment may
  // remain.
  EXPECT_EQ(easel::align_up(cursor, alignof(GXState)), sizeof(GXState)) << "a member after the last one";
  for (const PipelineKeyInput& input : kPipelineKeyInputs) {
    // The other direction: a list entry that has no row, for instance after a renaming, could not
    // be tested by mutation.
    EXPECT_TRUE(names.contains(input.name)) << input.name << " has no row in the mutation table";
  }
}

// Changes one member at a time and compares the key with that of the base. Both directions are
// checked: what changes the key must be listed, and what is listed must change the key, with
// numChans as the one exception.
TEST_F(KeyTest, AMemberThatChangesTheKeyIsAPipelineKeyInput) {
  const GXState base = mutation_base();
  g_gxState = base;
  const PipelineConfig before = key_of();
  std::set<std::string_view> changesKey;
  for (const MemberCase& member : kMembers) {
    // Such a row counts for the coverage test only.
    if (member.mutate == nullptr) {
      continue;
    }
    SCOPED_TRACE(member.name);
    // Starts again from the base, so that the key reflects this one mutation and not those of
    // earlier rows.
    g_gxState = base;
    const auto original = snapshot(member.bytes(g_gxState));
    member.mutate(g_gxState);
    // A mutation that writes the value already there would leave the key as it was and pass
    // without testing anything.
    ASSERT_NE(snapshot(member.bytes(g_gxState)), original) << "the mutation changed nothing";
    if (!same_bytes(before, key_of())) {
      changesKey.insert(member.name);
      EXPECT_TRUE(listed(member.name)) << member.name << " changes the key but is not in kPipelineKeyInputs";
    }
  }
  // The members the earlier list of key inputs left out.
  for (const char* name : {"arrays[].stride", "arrays[].littleEndian", "dstAlpha", "zFreezeRef[3]"}) {
    // Guards the test itself: if the base or a mutation stopped reaching these members, the
    // listing check above would be skipped for them without a word.
    EXPECT_TRUE(changesKey.contains(name)) << name;
  }
  // And the list holds nothing else the key ignores: the channel count only
  // marks a new epoch (the key copies all four channels).
  std::set<std::string_view> unread;
  for (const PipelineKeyInput& input : kPipelineKeyInputs) {
    // A listed member also lands here when mutation_base() no longer uses its feature, so a
    // failure can point to the base as well as to the list.
    if (!changesKey.contains(input.name)) unread.insert(input.name);
  }
  EXPECT_EQ(unread, std::set<std::string_view>{"numChans"});
}

// Complements the single mutations: here all unlisted members that have a mutation differ at once,
// and the keys must still be equal. This also catches an unlisted member that matters only in a
// state other than the mutation base.
TEST_F(KeyTest, OnlyTheListedBytesDecideTheKey) {
  // Every member outside the list differs between the two states.
  auto other = std::make_unique<GXState>();
  for (const MemberCase& member : kMembers) {
    if (member.mutate != nullptr && !listed(member.name)) {
      member.mutate(*other);
    }
  }
  // Three sources with different features in use, from nearly everything to the start-up defaults,
  // since the key builder may read other members in each.
  for (const GXState& source : {mutation_base(), fixed_state(), GXState()}) {
    auto target = std::make_unique<GXState>(*other);
    // The bytes functions take a state they may write to, and the loop variable is const.
    GXState copy = source;
    for (const PipelineKeyInput& input : kPipelineKeyInputs) {
      const Spans from = input.bytes(copy);
      const Spans to = input.bytes(*target);
      for (size_t i = 0; i < from.size(); ++i) {
        // Parts pair up by index because the same function yields both lists. This is a raw byte
        // copy, so a listed member must be plain data: a shared pointer copied this way would be
        // released once too often.
        std::copy(from[i].begin(), from[i].end(), to[i].begin());
      }
    }
    // key_of() reads the global record, so each state has to be put there before its key is taken.
    // Primitive and format are the same in both calls, leaving the unlisted members as the only
    // difference.
    g_gxState = source;
    const PipelineConfig expected = key_of(GX_LINES, GX_VTXFMT0);
    g_gxState = *target;
    EXPECT_TRUE(same_bytes(key_of(GX_LINES, GX_VTXFMT0), expected));
  }
}

}  // namespace
}  // namespace key_test
