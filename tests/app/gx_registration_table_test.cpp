// The GX rows of the replacement binding tables, checked against the table
// of all 92 GX replacements in the program's real registry, finalised as
// start-up finalises it: each row sits at its address with its name and the
// native record's fields, in the table's order, and guest calls through
// dispatch reach the replacements.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/registry.h"
#include "runtime/video/gx_registration_table.h"
#include "tests/video/gx_replacement_test_support.h"

namespace {

// One expected address and name, written out here by hand so that a change to the binding table
// cannot also change what the tests expect of it.
struct Row {
  uint32_t address;
  const char* name;
};

// Every GX replacement, in registration order.
constexpr Row kGxTable[] = {
    {0x800FE5E4, "GX__SetDispCopySrc"},         {0x800FE764, "GX__SetDispCopyDst"},
    {0x800FE6A4, "GX__SetTexCopySrc"},          {0x800FE7A8, "GX__SetTexCopyDst"},
    {0x800FEAFC, "GX__SetCopyFilter"},          {0x800FED24, "GX__SetDispCopyGamma"},
    {0x800FED40, "GX__CopyDisp"},               {0x800FEEB0, "GX__CopyTex"},
    {0x800FE9C0, "GX__SetDispCopyYScale_HLE"},  {0x800FDE88, "Gloam_GXReadDrawSync"},
    {0x800FCBDC, "Gloam_GXEnableBreakPt"},      {0x801022C8, "Gloam_GXBeginDisplayList"},
    {0x80102390, "Gloam_GXEndDisplayList"},     {0x800FC694, "Gloam_GXInitFifoBase"},
    {0x800FC77C, "GX__SetCPUFifo"},             {0x800FC88C, "GX__SetGPFifo"},
    {0x800FCE98, "GX__GetCPUFifo"},             {0x800FDD40, "GX__Flush"},
    {0x8000111C, "GX__LoadLightObjImm"},        {0x800FF474, "GX__SetChanAmbColor"},
    {0x800FF5DC, "GX__SetChanMatColor"},        {0x800FF790, "GX__SetChanCtrl"},
    {0x80001134, "GX__AbortFrame"},             {0x800FDF38, "GX__PokeAlphaMode"},
    {0x800FDF4C, "GX__PokeAlphaRead"},          {0x800FDF60, "GX__PokeAlphaUpdate"},
    {0x800FDF7C, "GX__PokeBlendMode"},          {0x800FE004, "GX__PokeColorUpdate"},
    {0x800FE020, "GX__PokeDstAlpha"},           {0x800FE034, "GX__PokeDither"},
    {0x800FE050, "GX__PokeZMode"},              {0x80101E2C, "GX__SetBlendMode"},
    {0x80101F30, "GX__SetColorUpdate"},         {0x80101F70, "GX__SetAlphaUpdate"},
    {0x80101FB0, "GX__SetZMode"},               {0x80102028, "GX__SetZCompLoc"},
    {0x80102068, "GX__SetPixelFmt"},            {0x80102178, "GX__SetDither"},
    {0x801021B8, "GX__SetDstAlpha"},            {0x80101B7C, "GX__SetFog"},
    {0x80001178, "GX__SetAlphaCompare"},        {0x8000117C, "GX__SetZTexture"},
    {0x80001180, "GX__SetCullMode"},            {0x80001184, "GX__SetCoPlanar"},
    {0x80102AF8, "GX__SetClipMode"},            {0x800FE100, "GX__FinishInterruptHandler"},
    {0x800FDE94, "GX__DrawDone"},               {0x800FDF14, "GX__PixModeSync"},
    {0x80100790, "__GX__SetSUTexRegs"},         {0x8010090C, "__GX__SetTmemConfig"},
    {0x80101194, "__GX__FlushTextureState"},    {0x800FE918, "GX__SetDispCopyFrame2Field"},
    {0x800FE944, "GX__SetCopyClamp"},           {0x800FF040, "GX__ClearBoundingBox"},
    {0x800011A8, "GX__SetNumTevStages"},        {0x800011AC, "GX__SetTevOp"},
    {0x800011B0, "GX__SetTevOrder"},            {0x800011B4, "GX__SetTevColorIn"},
    {0x800011B8, "GX__SetTevAlphaIn"},          {0x800011BC, "GX__SetTevColorOp"},
    {0x800011C0, "GX__SetTevAlphaOp"},          {0x800011C4, "GX__SetTevColor"},
    {0x800011C8, "GX__SetTevColorS10"},         {0x800011CC, "GX__SetTevKColor"},
    {0x800011D0, "GX__SetTevKColorSel"},        {0x800011D4, "GX__SetTevKAlphaSel"},
    {0x800011D8, "GX__SetTevSwapModeTable"},    {0x800011DC, "GX__SetTevSwapMode"},
    {0x800FFB98, "GX__InitTexObj"},             {0x800FFE0C, "GX__InitTexObjCI"},
    {0x800FFE54, "GX__InitTexObjLOD"},          {0x8010020C, "GX__LoadTexObj"},
    {0x80100064, "GX__LoadTexObjPreLoaded"},    {0x80100260, "GX__InitTlutObj"},
    {0x801002A8, "GX__LoadTlut"},               {0x801005B8, "GX__InvalidateTexAll"},
    {0x80001240, "GX__SetViewport"},            {0x80102AB4, "GX__SetScissorBoxOffset"},
    {0x80102A04, "GX__SetScissor"},             {0x80001254, "GX__SetProjection"},
    {0x80001258, "GX__SetProjectionv"},         {0x8000125C, "GX__GetProjectionv"},
    {0x80001260, "GX__LoadPosMtxImm"},          {0x80001268, "GX__LoadNrmMtxImm"},
    {0x80001270, "GX__LoadTexMtxImm"},          {0x80001278, "GX__SetVtxDesc"},
    {0x80001288, "GX__SetVtxAttrFmt"},          {0x8000128C, "GX__SetVtxAttrFmtv"},
    {0x800FD914, "GX__SetArray"},               {0x800012A4, "GX__EnableTexOffsets"},
    {0x800012A8, "GX__SetLineWidth"},           {0x800012AC, "GX__SetPointSize"},
};
// Ties the list to the 92 that the first test expects of both the binding table's size and its
// count of distinct names. Adding or dropping a replacement means changing this number, those two
// and the list together.
static_assert(std::size(kGxTable) == 92);

class GxRegistrationTable : public bridge_test::GxReplacementTest {
 protected:
  // Finalises the registry before each test body, since the tests look up winners and dispatch by
  // address. What is written to stderr meanwhile is captured and dropped, which keeps it out of
  // the test output.
  void SetUp() override {
    GxReplacementTest::SetUp();
    testing::internal::CaptureStderr();
    TranslatedFunctionRegistry::Finalize();
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(GxRegistrationTable, EveryRowAtItsAddressWithItsNameAsANativeRecord) {
  const std::span<const TranslatedFunctionInfo> rows = GxReplacementBindings();
  EXPECT_EQ(rows.size(), 92u);

  // Index in kGxTable just past the last match. Each search starts there, so a row that comes too
  // early uses up the entries before it: if GX__SetDispCopyDst (index 1) came first, next would
  // become 2 and GX__SetDispCopySrc (index 0) could no longer be found. A repeated name fails the
  // same way.
  size_t next = 0;  // rows appear in the table's order
  std::set<std::string_view> seen;
  for (const TranslatedFunctionInfo& row : rows) {
    SCOPED_TRACE(row.name);
    // Wrapping one side in a string_view makes this compare the characters; two plain char
    // pointers would compare as addresses.
    const Row* listed = std::find_if(std::begin(kGxTable) + next, std::end(kGxTable),
                                     [&](const Row& r) { return std::string_view(r.name) == row.name; });
    // This has to be an ASSERT: the lines below dereference the match, which must not happen at
    // the end of the table.
    ASSERT_NE(listed, std::end(kGxTable)) << "not in the table, or out of its order";
    next = static_cast<size_t>(listed - std::begin(kGxTable)) + 1;
    seen.insert(row.name);
    EXPECT_EQ(row.guestAddress, listed->address);
    EXPECT_EQ(row.kind, static_cast<uint8_t>(TranslatedFunctionKind::kNative));
    EXPECT_EQ(row.fprMask, 0u);
    EXPECT_EQ(row.tieBreak, 0u);
    EXPECT_EQ(row.priority, 0u);
    EXPECT_EQ(row.rawDispatchEligible, 1);

    // Looks the address up in the finalised registry, where records from elsewhere may claim it
    // too. Matching name, entry and host function show that this row is the one that won.
    const TranslatedFunctionInfo* winner = FindByAddressPtr(row.guestAddress);
    ASSERT_NE(winner, nullptr);
    EXPECT_STREQ(winner->name, row.name);
    EXPECT_EQ(winner->cpuEntry, row.cpuEntry);
    EXPECT_EQ(winner->hostFunction, row.hostFunction);
    EXPECT_EQ(winner->kind, static_cast<uint8_t>(TranslatedFunctionKind::kNative));
    // The priority is the one field that differs between the two records: the row leaves it at 0,
    // while the registry's record must carry the default for the row's kind.
    EXPECT_EQ(winner->priority, DefaultPriorityOfKind(row.kind));
  }
  EXPECT_EQ(seen.size(), 92u);
}

TEST_F(GxRegistrationTable, NoTranslatedCodeAnswersAtTheSyntheticAddresses) {
  // Runs from the lowest synthetic address in kGxTable to the highest, both included, in steps of
  // one 4-byte PowerPC instruction: 0x190 / 4 + 1 = 101 addresses. Many of them, such as
  // 0x80001120, have no row, so finding no winner is fine.
  for (uint32_t address = 0x8000111C; address <= 0x800012AC; address += 4) {
    SCOPED_TRACE(address);
    const TranslatedFunctionInfo* winner = FindByAddressPtr(address);
    if (winner == nullptr) continue;
    EXPECT_EQ(winner->kind, static_cast<uint8_t>(TranslatedFunctionKind::kNative)) << winner->name;
    // Raw dispatch has its own lookup. A missing raw record is accepted, but one that exists must
    // lead to the same entry as the winner, or the two ways of calling the address would run
    // different code.
    const RawDispatchRecord* raw = TranslatedFunctionRegistry::FindRawByAddressPtrSlow(address);
    if (raw != nullptr) {
      EXPECT_EQ(raw->entry, winner->cpuEntry);
    }
  }
}

TEST_F(GxRegistrationTable, GuestCallsThroughDispatchReachTheReplacements) {
  // The colour is passed by address in r4, so its bytes go into guest memory first: 0x10, 0x20,
  // 0x30, 0xFF are the 16, 32, 48, 255 of the direct call below.
  bridge_test::GxReplacementTest::PutBytes(0x80010000, {0x10, 0x20, 0x30, 0xFF});
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  ctx.gpr[3] = 4;
  ctx.gpr[4] = 0x80010000;
  const double depths[4] = {0.5, 2.0, 0.25, 8.0};
  // PowerPC passes floating-point arguments from f1 on, in double format even for single
  // precision, so the registers take the bits of doubles. All four depths are exact as floats too,
  // so rounding cannot make the two calls differ.
  for (int i = 0; i < 4; ++i) ctx.fpr[1 + i] = std::bit_cast<uint64_t>(depths[i]);
  EXPECT_EQ(Sent([&] { InvokeIndirectCpu(0x80101B7C, &ctx); }),
            Sent([] { GXSetFog(4, 0.5f, 2.0f, 0.25f, 8.0f, GXColor{16, 32, 48, 255}); }));

  // The stage count at its synthetic address: 17 is refused, 16 forwarded.
  ctx.gpr[3] = 17;
  EXPECT_EQ(Printed([&] { InvokeIndirectCpu(0x800011A8, &ctx); }),
            "[gx] GXSetNumTevStages: invalid count 17, ignoring\n");
  // The context is shared by all the calls, so r3 is set again before each one. Accepting 16 right
  // after 17 was refused pins the upper limit from both sides.
  ctx.gpr[3] = 16;
  EXPECT_EQ(Sent([&] { InvokeIndirectCpu(0x800011A8, &ctx); }), Sent([] { GXSetNumTevStages(16); }));
}

// Rows whose replacements are still being built elsewhere: these checks run
// once the row is registered.
bool Registered(std::string_view name) {
  // Searches the binding table itself by name, not the finalised registry, so a row counts as
  // registered whichever record wins its address.
  const auto rows = GxReplacementBindings();
  return std::any_of(rows.begin(), rows.end(), [&](const TranslatedFunctionInfo& row) { return row.name == name; });
}

TEST_F(GxRegistrationTable, DrawSyncRowsRunTheReplacementsNotTranslatedCode) {
  if (!Registered("GX__DrawDone") || !Registered("Gloam_GXReadDrawSync")) {
    GTEST_SKIP() << "the draw-sync replacements are not in the table yet";
  }
  const TranslatedFunctionInfo* drawDone = FindByAddressPtr(0x800FDE94);
  ASSERT_NE(drawDone, nullptr);
  EXPECT_STREQ(drawDone->name, "GX__DrawDone");
  EXPECT_EQ(drawDone->kind, static_cast<uint8_t>(TranslatedFunctionKind::kNative));

  g_gxPeToken = 0x1234;
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  // Fills r3 with ones so that a result left unwritten or only half written shows: storing just
  // the low 16 bits would leave 0xFFFF1234 instead of 0x00001234.
  ctx.gpr[3] = 0xFFFFFFFF;
  InvokeIndirectCpu(0x800FDE88, &ctx);
  EXPECT_EQ(ctx.gpr[3], 0x00001234u);
}

}  // namespace
