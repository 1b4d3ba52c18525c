// The console SDK's GX records and enumerations as the renderer holds them,
// with the SDK's names and numeric values. The GX API (texture objects,
// vertex formats, copies) extends this header; the GX state record and the
// texture caches read it.
//
// Enumerations have a fixed 32-bit underlying type: the GX state stores and
// hashes the SDK's numbers, and any number a guest writes is representable.
#pragma once

#include <cstdint>

enum GXPrimitive : uint32_t {
  GX_QUADS = 0x80,
  GX_TRIANGLES = 0x90,
  GX_TRIANGLESTRIP = 0x98,
  GX_TRIANGLEFAN = 0xA0,
  GX_LINES = 0xA8,
  GX_LINESTRIP = 0xB0,
  GX_POINTS = 0xB8,
};

enum GXVtxFmt : uint32_t {
  GX_VTXFMT0 = 0,
  GX_VTXFMT1,
  GX_VTXFMT2,
  GX_VTXFMT3,
  GX_VTXFMT4,
  GX_VTXFMT5,
  GX_VTXFMT6,
  GX_VTXFMT7,
  GX_MAX_VTXFMT,
};

enum GXAttr : uint32_t {
  GX_VA_PNMTXIDX = 0,
  GX_VA_TEX0MTXIDX,
  GX_VA_TEX1MTXIDX,
  GX_VA_TEX2MTXIDX,
  GX_VA_TEX3MTXIDX,
  GX_VA_TEX4MTXIDX,
  GX_VA_TEX5MTXIDX,
  GX_VA_TEX6MTXIDX,
  GX_VA_TEX7MTXIDX,
  GX_VA_POS = 9,
  GX_VA_NRM,
  GX_VA_CLR0,
  GX_VA_CLR1,
  GX_VA_TEX0,
  GX_VA_TEX1,
  GX_VA_TEX2,
  GX_VA_TEX3,
  GX_VA_TEX4,
  GX_VA_TEX5,
  GX_VA_TEX6,
  GX_VA_TEX7,
  GX_POS_MTX_ARRAY = 21,
  GX_NRM_MTX_ARRAY,
  GX_TEX_MTX_ARRAY,
  GX_LIGHT_ARRAY,
  GX_VA_NBT,
  GX_VA_MAX_ATTR,
  GX_VA_NULL = 0xFF,
};

enum GXAttrType : uint32_t {
  GX_NONE = 0,
  GX_DIRECT = 1,
  GX_INDEX8 = 2,
  GX_INDEX16 = 3,
};

// One value names a different count per attribute kind.
enum GXCompCnt : uint32_t {
  GX_POS_XY = 0,
  GX_POS_XYZ = 1,
  GX_NRM_XYZ = 0,
  GX_NRM_NBT = 1,
  GX_NRM_NBT3 = 2,
  GX_CLR_RGB = 0,
  GX_CLR_RGBA = 1,
  GX_TEX_S = 0,
  GX_TEX_ST = 1,
};

// Number types for positions, normals and texture coordinates; packed
// colour layouts for the two colour attributes.
enum GXCompType : uint32_t {
  GX_U8 = 0,
  GX_S8 = 1,
  GX_U16 = 2,
  GX_S16 = 3,
  GX_F32 = 4,
  GX_RGB565 = 0,
  GX_RGB8 = 1,
  GX_RGBX8 = 2,
  GX_RGBA4 = 3,
  GX_RGBA6 = 4,
  GX_RGBA8 = 5,
};

// Texture and copy formats. 0x41 and 0x46 are the renderer's own host
// formats (plain rows of bytes), beside the console's.
enum GXTexFmt : uint32_t {
  GX_TF_I4 = 0x0,
  GX_TF_I8 = 0x1,
  GX_TF_IA4 = 0x2,
  GX_TF_IA8 = 0x3,
  GX_TF_RGB565 = 0x4,
  GX_TF_RGB5A3 = 0x5,
  GX_TF_RGBA8 = 0x6,
  GX_TF_C4 = 0x8,
  GX_TF_C8 = 0x9,
  GX_TF_C14X2 = 0xA,
  GX_TF_CMPR = 0xE,
  GX_TF_Z8 = 0x11,
  GX_TF_Z16 = 0x13,
  GX_TF_Z24X8 = 0x16,
  GX_CTF_R4 = 0x20,
  GX_CTF_RA4 = 0x22,
  GX_CTF_RA8 = 0x23,
  GX_CTF_YUVA8 = 0x26,
  GX_CTF_A8 = 0x27,
  GX_CTF_R8 = 0x28,
  GX_CTF_G8 = 0x29,
  GX_CTF_B8 = 0x2A,
  GX_CTF_RG8 = 0x2B,
  GX_CTF_GB8 = 0x2C,
  GX_CTF_Z4 = 0x30,
  GX_CTF_Z8M = 0x39,
  GX_CTF_Z8L = 0x3A,
  GX_CTF_Z16L = 0x3C,
  GX_TF_R8_PC = 0x41,
  GX_TF_RGBA8_PC = 0x46,
};

enum GXTlutFmt : uint32_t {
  GX_TL_IA8 = 0,
  GX_TL_RGB565 = 1,
  GX_TL_RGB5A3 = 2,
};

enum GXTexMapID : uint32_t {
  GX_TEXMAP0 = 0,
  GX_TEXMAP1,
  GX_TEXMAP2,
  GX_TEXMAP3,
  GX_TEXMAP4,
  GX_TEXMAP5,
  GX_TEXMAP6,
  GX_TEXMAP7,
  GX_MAX_TEXMAP,
  GX_TEXMAP_NULL = 0xFF,
};

// The renderer's texture object. Besides the console's register words it
// carries the host address, size and format of its texels, a process-wide
// id and a data generation, by which the texture caches key their textures.
// Filled by the GX API's texture-object functions; copied whole into the GX
// state when a texture map is loaded.
struct GXTexObj {
  // Sampler word: wrap S bits 0-1, wrap T 2-3, linear magnification bit 4,
  // minification filter 5-7, edge LOD off bit 8, LOD bias 9-16 (x32,
  // signed), maximum anisotropy 19-20, bias clamp 21; top byte the register
  // number once loaded.
  uint32_t mode0 = 0;
  // Minimum LOD bits 0-7, maximum LOD 8-15 (both x16).
  uint32_t mode1 = 0;
  // Width - 1 bits 0-9, height - 1 bits 10-19, format 20-23.
  uint32_t image0 = 0;
  uint32_t image3 = 0;
  void* userData = nullptr;
  // Host address of the texel data in guest memory; null when none.
  const void* data = nullptr;
  // 0 means: take it from image0.
  uint32_t width = 0;
  uint32_t height = 0;
  // 0xFFFFFFFF means: take it from image0.
  GXTexFmt format = GX_TF_I4;
  // TLUT slot for colour-indexed formats.
  uint32_t tlut = 0;
  // Process-wide id (from 1; 0 after the object was destroyed).
  uint32_t id = 0;
  // 1 after initialisation, +1 whenever the data pointer is set again.
  uint32_t generation = 0;
  // Bit 0 mipmapped, bit 1 direct colour, bit 7 evicted by the texture caches.
  uint8_t flags = 0;

  // Size and format as every reader of a loaded object takes them: the
  // stored value, or where that is 0 (format: 0xFFFFFFFF) the one packed into
  // image0. The packed sizes are taken modulo 1024, so a field of 1023 gives 0.
  uint32_t derived_width() const { return width != 0 ? width : (image0 + 1) & 0x3FF; }
  uint32_t derived_height() const { return height != 0 ? height : ((image0 >> 10) + 1) & 0x3FF; }
  GXTexFmt derived_format() const {
    return format != static_cast<GXTexFmt>(0xFFFFFFFFu) ? format : static_cast<GXTexFmt>((image0 >> 20) & 0xF);
  }
};

// The renderer's TLUT (palette) object, loaded into one of the GX state's
// twenty TLUT slots. Initialisation zeroes it first.
struct GXTlutObj {
  // Palette format in bits 10-11.
  uint32_t tlutWord = 0;
  // The load-TLUT register word.
  uint32_t loadWord = 0;
  uint16_t entries = 0;
  // Host address of the palette (entries x 2 bytes, big-endian).
  const void* data = nullptr;
  GXTlutFmt format = GX_TL_IA8;
  // The same id for the same data pointer, format and entry count.
  uint32_t id = 0;
  // 1 for a new identity, +1 whenever the palette bytes changed.
  uint32_t generation = 0;
  // Bit 7 evicted by the palette cache.
  uint8_t flags = 0;
};

inline constexpr GXTexFmt kGXTexFmtFromImage0 = static_cast<GXTexFmt>(0xFFFFFFFFu);

// Colours as the SDK passes them: one byte per channel.
struct GXColor {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
};

// Entries of the list forms of the vertex descriptor and format setters;
// a list ends with the attribute GX_VA_NULL.
struct GXVtxDescList {
  GXAttr attr;
  GXAttrType type;
};

struct GXVtxAttrFmtList {
  GXAttr attr;
  GXCompCnt cnt;
  GXCompType compType;
  uint8_t frac;
};

enum GXTexCoordID : uint32_t {
  GX_TEXCOORD0 = 0,
  GX_TEXCOORD1,
  GX_TEXCOORD2,
  GX_TEXCOORD3,
  GX_TEXCOORD4,
  GX_TEXCOORD5,
  GX_TEXCOORD6,
  GX_TEXCOORD7,
  GX_MAX_TEXCOORD,
  GX_TEXCOORD_NULL = 0xFF,
};

// Texture-coordinate generation functions: a 3x4 or 2x4 matrix, emboss
// (bump) with light 0-7, or a colour as coordinate.
enum GXTexGenType : uint32_t {
  GX_TG_MTX3x4 = 0,
  GX_TG_MTX2x4,
  GX_TG_BUMP0,
  GX_TG_BUMP1,
  GX_TG_BUMP2,
  GX_TG_BUMP3,
  GX_TG_BUMP4,
  GX_TG_BUMP5,
  GX_TG_BUMP6,
  GX_TG_BUMP7,
  GX_TG_SRTG,
};

enum GXTexGenSrc : uint32_t {
  GX_TG_POS = 0,
  GX_TG_NRM,
  GX_TG_BINRM,
  GX_TG_TANGENT,
  GX_TG_TEX0,
  GX_TG_TEX1,
  GX_TG_TEX2,
  GX_TG_TEX3,
  GX_TG_TEX4,
  GX_TG_TEX5,
  GX_TG_TEX6,
  GX_TG_TEX7,
  GX_TG_TEXCOORD0,
  GX_TG_TEXCOORD1,
  GX_TG_TEXCOORD2,
  GX_TG_TEXCOORD3,
  GX_TG_TEXCOORD4,
  GX_TG_TEXCOORD5,
  GX_TG_TEXCOORD6,
  GX_TG_COLOR0,
  GX_TG_COLOR1,
};

// Texture matrices by their first row in XF memory (three rows each), and
// the identity the generators use by default.
enum GXTexMtx : uint32_t {
  GX_TEXMTX0 = 30,
  GX_TEXMTX1 = 33,
  GX_TEXMTX2 = 36,
  GX_TEXMTX3 = 39,
  GX_TEXMTX4 = 42,
  GX_TEXMTX5 = 45,
  GX_TEXMTX6 = 48,
  GX_TEXMTX7 = 51,
  GX_TEXMTX8 = 54,
  GX_TEXMTX9 = 57,
  GX_IDENTITY = 60,
};

// Post-transform texture matrices: rows 64 on, and their identity.
enum GXPTTexMtx : uint32_t {
  GX_PTTEXMTX0 = 64,
  GX_PTIDENTITY = 125,
};

// Texture-coordinate offsets of lines and points.
enum GXTexOffset : uint32_t {
  GX_TO_ZERO = 0,
  GX_TO_SIXTEENTH,
  GX_TO_EIGHTH,
  GX_TO_FOURTH,
  GX_TO_HALF,
  GX_TO_ONE,
};

// The SDK-shaped GX API of the vertex path. None of them changes the GX
// state directly (GXSetSourceVtxDesc aside): they append packets to the
// FIFO buffer, or to the display list being recorded, and the GX state
// changes when the buffer is drained.
extern "C" {

// Vertex descriptors and formats (shadowed; sent by the next flush). A
// setter also marks its register dirty when the GX state disagrees with the
// requested value, so bytes forwarded behind the API's back are corrected.
void GXSetVtxDesc(GXAttr attr, GXAttrType type);
void GXSetVtxDescv(const GXVtxDescList* list);
void GXClearVtxDesc(void);
// Only the GX state's source descriptor entry; nothing is sent.
void GXSetSourceVtxDesc(GXAttr attr, GXAttrType type);
void GXSetVtxAttrFmt(GXVtxFmt format, GXAttr attr, GXCompCnt count, GXCompType type, uint8_t frac);
void GXSetVtxAttrFmtv(GXVtxFmt format, const GXVtxAttrFmtList* list);
// Renderer extension: one vertex format's whole layout as the bridge
// declares it before each of its draws, attributes 0-24 of the descriptor
// and the formats of attributes 9-24 (indexed by attribute - 9). The same
// as GXSetVtxDesc and GXSetVtxAttrFmt for each of them in that order, but
// one comparison when the last call's values are still in place.
struct EaselVtxAttrFmt {
  uint32_t count;  // GXCompCnt
  uint32_t type;   // GXCompType
  uint8_t frac;
  bool operator==(const EaselVtxAttrFmt&) const = default;
};
void EaselSetVtxLayout(GXVtxFmt format, const GXAttrType desc[25], const EaselVtxAttrFmt formats[16]);
// An attribute array at a host address (sent at once). littleEndian is
// false for the game's big-endian arrays.
void GXSetArray(GXAttr attr, const void* data, uint32_t size, uint32_t stride, bool littleEndian);
void GXInvalidateVtxCache(void);

// Texture-coordinate generation and the setup unit (sent at once, except
// the generation mode's count).
void GXSetTexCoordGen2(uint32_t texCoord, uint32_t func, uint32_t source, uint32_t matrix, bool normalize,
                       uint32_t postMatrix);
void GXSetNumTexGens(uint8_t count);
void GXSetLineWidth(uint8_t width, uint32_t texOffset);
void GXSetPointSize(uint8_t size, uint32_t texOffset);
void GXEnableTexOffsets(uint32_t texCoord, bool lineOffset, bool pointOffset);

// Sends the pending shadow state, if any.
void GXFlush(void);

// Immediate mode: a primitive of count vertices in a vertex format; each
// attribute call appends one value converted to the type the descriptor
// and format declare; GXEnd drains the FIFO buffer (not while recording).
void GXBegin(GXPrimitive primitive, GXVtxFmt format, uint16_t count);
void GXEnd(void);

void GXPosition3f32(float x, float y, float z);
void GXPosition3u16(uint16_t x, uint16_t y, uint16_t z);
void GXPosition3s16(int16_t x, int16_t y, int16_t z);
void GXPosition3u8(uint8_t x, uint8_t y, uint8_t z);
void GXPosition3s8(int8_t x, int8_t y, int8_t z);
void GXPosition2f32(float x, float y);
void GXPosition2u16(uint16_t x, uint16_t y);
void GXPosition2s16(int16_t x, int16_t y);
void GXPosition2u8(uint8_t x, uint8_t y);
void GXPosition2s8(int8_t x, int8_t y);
void GXPosition1x16(uint16_t index);
void GXPosition1x8(uint8_t index);

void GXNormal3f32(float x, float y, float z);
void GXNormal3u16(uint16_t x, uint16_t y, uint16_t z);
void GXNormal3s16(int16_t x, int16_t y, int16_t z);
void GXNormal3u8(uint8_t x, uint8_t y, uint8_t z);
void GXNormal3s8(int8_t x, int8_t y, int8_t z);
void GXNormal1x16(uint16_t index);
void GXNormal1x8(uint8_t index);

void GXColor4u8(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void GXColor3u8(uint8_t r, uint8_t g, uint8_t b);
void GXColor4f32(float r, float g, float b, float a);
void GXColor1u32(uint32_t rgba);
void GXColor1u16(uint16_t rgb565);
void GXColor1x16(uint16_t index);
void GXColor1x8(uint8_t index);

void GXTexCoord2f32(float s, float t);
void GXTexCoord2u16(uint16_t s, uint16_t t);
void GXTexCoord2s16(int16_t s, int16_t t);
void GXTexCoord2u8(uint8_t s, uint8_t t);
void GXTexCoord2s8(int8_t s, int8_t t);
void GXTexCoord1f32(float s);
void GXTexCoord1u16(uint16_t s);
void GXTexCoord1s16(int16_t s);
void GXTexCoord1u8(uint8_t s);
void GXTexCoord1s8(int8_t s);
void GXTexCoord1x16(uint16_t index);
void GXTexCoord1x8(uint8_t index);

void GXMatrixIndex1u8(GXAttr attr, uint8_t index);
// Renderer extension: count whole vertices of the open primitive in stream
// form (big-endian, the present attributes of its format in order, each as
// its direct type and format lay it out), appended as the attribute calls
// of those vertices would append values that need no conversion. Only
// between two vertices, with every present attribute direct and no display
// list being recorded; otherwise, or when size is not count vertices of the
// format, nothing is appended and false is returned.
bool EaselAppendVertices(const uint8_t* bytes, uint32_t size, uint32_t count);
// Renderer extension: EaselAppendVertices in two steps, for a caller that
// writes the vertices in place. EaselReserveVertices hands out room for size
// bytes (count vertices) in the FIFO buffer where EaselAppendVertices would
// take them, or null where it would refuse them; EaselCommitVertices then
// takes the first count of the vertices written there (count at most the
// reserved count). No other GX call may come in between: the commit
// refuses (false, nothing appended) when it finds the buffer's end moved or
// the primitive ended, and takes the vertices as laid out at the
// reservation. Vertices reserved and never committed leave the buffer as it
// was.
uint8_t* EaselReserveVertices(uint32_t size, uint32_t count);
bool EaselCommitVertices(uint32_t count);

// Raw stream writers: the argument, big-endian, nothing else.
void GXCmd1u8(uint8_t value);
void GXCmd1u16(uint16_t value);
void GXCmd1u32(uint32_t value);
void GXCmd1u64(uint64_t value);
void GXParam1u8(uint8_t value);
void GXParam1u16(uint16_t value);
void GXParam1u32(uint32_t value);
void GXParam1s8(int8_t value);
void GXParam1s16(int16_t value);
void GXParam1s32(int32_t value);
void GXParam1f32(float value);
void GXParam3f32(float x, float y, float z);
void GXParam4f32(float x, float y, float z, float w);

// Display lists. Between begin and end every packet goes into the caller's
// buffer; the shadow is saved at begin and restored at end, so state set
// inside a list reaches the GX state only when the list is called. The end
// returns the list's length, zero-padded to a multiple of 32 bytes.
void GXBeginDisplayList(void* list, uint32_t capacity);
uint32_t GXEndDisplayList(void);
bool GXDisplayListIsEmpty(void);
// Calls a big-endian list: decoded at once, or copied into the list being
// recorded. The LE form decodes a little-endian list, also while recording.
void GXCallDisplayList(const void* list, uint32_t length);
void GXCallDisplayListLE(const void* list, uint32_t length);

}  // extern "C"

// A light as the lighting API fills it: 52 bytes in the order the transform
// unit's light memory holds them after its three unused words. The colour's
// bytes are red, green, blue, alpha in memory order.
struct GXLightObj {
  uint8_t color[4];
  float a[3];  // angle attenuation a0, a1, a2
  float k[3];  // distance attenuation k0, k1, k2
  float pos[3];
  float dir[3];
};
static_assert(sizeof(GXLightObj) == 52);

// A TEV colour register value with signed 11-bit channels.
struct GXColorS10 {
  int16_t r = 0;
  int16_t g = 0;
  int16_t b = 0;
  int16_t a = 0;
};

// The state setters of the GX API. Enumerated arguments are plain numbers
// with the SDK's values (channels: 0 GX_COLOR0, 1 GX_COLOR1, 2 GX_ALPHA0, 3
// GX_ALPHA1, 4 GX_COLOR0A0, 5 GX_COLOR1A1, 0xFF none). Like the SDK's, they
// do not check their arguments, except that a number that would index past
// one of the API's own tables (a texture map above 7, a TEV stage above 15,
// a texture coordinate above 7, a swap table above 3) is refused with a
// warning: such a call would otherwise write outside the shadow record.
extern "C" {

// Texture objects. Initialisation gives the object a process-wide id and
// data generation 1; loading it into a map sends the map's BP texture
// registers and an Easel command that binds its data to the map.
void GXInitTexObj(GXTexObj* obj, const void* data, uint16_t width, uint16_t height, uint32_t format,
                  uint32_t wrapS, uint32_t wrapT, bool mipmap);
void GXInitTexObjCI(GXTexObj* obj, const void* data, uint16_t width, uint16_t height, uint32_t format,
                    uint32_t wrapS, uint32_t wrapT, bool mipmap, uint32_t tlutName);
void GXInitTexObjLOD(GXTexObj* obj, uint32_t minFilter, uint32_t magFilter, float minLod, float maxLod,
                     float lodBias, bool biasClamp, bool edgeLod, uint32_t maxAniso);
// Sets the data pointer and raises the generation: the caches treat the
// texels as new.
void GXInitTexObjData(GXTexObj* obj, const void* data);
void GXInitTexObjWrapMode(GXTexObj* obj, uint32_t wrapS, uint32_t wrapT);
void GXInitTexObjTlut(GXTexObj* obj, uint32_t tlutName);
void GXInitTexObjFilter(GXTexObj* obj, uint32_t minFilter, uint32_t magFilter);
void GXInitTexObjMaxLOD(GXTexObj* obj, float maxLod);
void GXInitTexObjMinLOD(GXTexObj* obj, float minLod);
void GXInitTexObjLODBias(GXTexObj* obj, float lodBias);
void GXInitTexObjBiasClamp(GXTexObj* obj, bool biasClamp);
void GXInitTexObjEdgeLOD(GXTexObj* obj, bool edgeLod);
void GXInitTexObjMaxAniso(GXTexObj* obj, uint32_t maxAniso);
void GXInitTexObjUserData(GXTexObj* obj, void* userData);
const void* GXGetTexObjData(const GXTexObj* obj);
void* GXGetTexObjUserData(const GXTexObj* obj);
// Width, height and format: the stored value, or the one packed into image0
// where the stored one is 0 (format 0xFFFFFFFF).
uint16_t GXGetTexObjWidth(const GXTexObj* obj);
uint16_t GXGetTexObjHeight(const GXTexObj* obj);
uint32_t GXGetTexObjFmt(const GXTexObj* obj);
uint32_t GXGetTexObjWrapS(const GXTexObj* obj);
uint32_t GXGetTexObjWrapT(const GXTexObj* obj);
bool GXGetTexObjMipMap(const GXTexObj* obj);
uint32_t GXGetTexObjTlut(const GXTexObj* obj);
void GXLoadTexObj(GXTexObj* obj, uint32_t map);
// Forgets the id; nothing is sent.
void GXDestroyTexObj(GXTexObj* obj);

// TLUT objects. The same pointer, format and entry count keep one id; the
// generation rises when the palette's bytes change.
void GXInitTlutObj(GXTlutObj* obj, const void* data, uint32_t format, uint16_t entries);
void GXInitTlutObjData(GXTlutObj* obj, const void* data);
void GXLoadTlut(GXTlutObj* obj, uint32_t name);
void GXDestroyTlutObj(GXTlutObj* obj);

void GXInvalidateTexAll(void);
void GXDestroyCopyTex(const void* destination);
void GXSetTexCoordScaleManually(uint32_t texCoord, bool enable, uint16_t scaleS, uint16_t scaleT);
void GXSetTexCoordCylWrap(uint32_t texCoord, bool s, bool t);
void GXSetTexCoordBias(uint32_t texCoord, bool s, bool t);

// Lighting and colour channels.
void GXInitLightColor(GXLightObj* light, GXColor color);
void GXInitLightAttn(GXLightObj* light, float a0, float a1, float a2, float k0, float k1, float k2);
void GXInitLightAttnA(GXLightObj* light, float a0, float a1, float a2);
void GXInitLightAttnK(GXLightObj* light, float k0, float k1, float k2);
void GXInitLightPos(GXLightObj* light, float x, float y, float z);
void GXInitLightDir(GXLightObj* light, float nx, float ny, float nz);
void GXInitLightSpot(GXLightObj* light, float cutoff, uint32_t spotFunc);
void GXInitLightDistAttn(GXLightObj* light, float refDistance, float refBrightness, uint32_t distFunc);
void GXInitSpecularDir(GXLightObj* light, float nx, float ny, float nz);
void GXInitSpecularDirHA(GXLightObj* light, float nx, float ny, float nz, float hx, float hy, float hz);
// Loads the light into the slot of the mask's highest set bit; a mask of 0
// loads slot 0.
void GXLoadLightObjImm(const GXLightObj* light, uint32_t lightMask);
void GXSetChanAmbColor(uint32_t channel, GXColor color);
void GXSetChanMatColor(uint32_t channel, GXColor color);
void GXSetNumChans(uint8_t count);
void GXSetChanCtrl(uint32_t channel, bool enable, uint32_t ambSrc, uint32_t matSrc, uint32_t lightMask,
                   uint32_t diffFn, uint32_t attnFn);

// Transform and viewport.
void GXSetProjection(const float m[4][4], uint32_t type);
void GXSetProjectionv(const float v[7]);
void GXLoadPosMtxImm(const float m[3][4], uint32_t id);
void GXLoadNrmMtxImm(const float m[3][4], uint32_t id);
void GXLoadTexMtxImm(const float m[][4], uint32_t id, uint32_t type);
void GXSetCurrentMtx(uint32_t id);
void GXSetViewport(float left, float top, float width, float height, float nearZ, float farZ);
// Field 0 moves the viewport up by half a line.
void GXSetViewportJitter(float left, float top, float width, float height, float nearZ, float farZ, uint32_t field);
void GXSetZScaleOffset(float scale, float offset);
void GXSetScissorBoxOffset(int32_t x, int32_t y);
void GXProject(float x, float y, float z, const float m[3][4], const float projection[7], const float viewport[6],
               float* sx, float* sy, float* sz);

// TEV stages, constants and swap tables.
void GXSetTevOp(uint32_t stage, uint32_t mode);
void GXSetTevColorIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void GXSetTevAlphaIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void GXSetTevColorOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp, uint32_t out);
void GXSetTevAlphaOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp, uint32_t out);
void GXSetTevColor(uint32_t reg, GXColor color);
void GXSetTevColorS10(uint32_t reg, GXColorS10 color);
void GXSetTevKColor(uint32_t reg, GXColor color);
void GXSetTevKColorSel(uint32_t stage, uint32_t sel);
void GXSetTevKAlphaSel(uint32_t stage, uint32_t sel);
void GXSetTevSwapMode(uint32_t stage, uint32_t rasSel, uint32_t texSel);
void GXSetTevSwapModeTable(uint32_t table, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
void GXSetTevOrder(uint32_t stage, uint32_t texCoord, uint32_t map, uint32_t channel);
void GXSetNumTevStages(uint8_t count);
void GXSetAlphaCompare(uint32_t comp0, uint8_t ref0, uint32_t op, uint32_t comp1, uint8_t ref1);
void GXSetZTexture(uint32_t op, uint32_t format, uint32_t bias);
void GXSetFog(uint32_t type, float startZ, float endZ, float nearZ, float farZ, GXColor color);
void GXSetFogColor(GXColor color);
void GXSetFogRangeAdj(bool enable, uint16_t center, const uint16_t table[10]);

// Indirect texturing.
void GXSetIndTexOrder(uint32_t indStage, uint32_t texCoord, uint32_t map);
void GXSetIndTexCoordScale(uint32_t indStage, uint32_t scaleS, uint32_t scaleT);
void GXSetIndTexMtx(uint32_t id, const float m[2][3], int8_t scaleExp);
void GXSetNumIndStages(uint8_t count);
void GXSetTevIndirect(uint32_t stage, uint32_t indStage, uint32_t format, uint32_t biasSel, uint32_t matrix,
                      uint32_t wrapS, uint32_t wrapT, bool addPrev, bool utcLod, uint32_t alphaSel);
void GXSetTevDirect(uint32_t stage);
void GXSetTevIndWarp(uint32_t stage, uint32_t indStage, bool signedOffsets, bool replaceMode, uint32_t matrix);
void GXSetTevIndRepeat(uint32_t stage);
void GXSetTevIndBumpXYZ(uint32_t stage, uint32_t indStage, uint32_t matrix);
void GXSetTevIndBumpST(uint32_t stage, uint32_t indStage, uint32_t matrix);
void GXSetTevIndTile(uint32_t stage, uint32_t indStage, uint16_t tileSizeS, uint16_t tileSizeT,
                     uint16_t tileSpacingS, uint16_t tileSpacingT, uint32_t format, uint32_t matrix,
                     uint32_t biasSel, uint32_t alphaSel);

// Pixel pipeline, culling and clipping.
void GXSetBlendMode(uint32_t type, uint32_t srcFactor, uint32_t dstFactor, uint32_t logicOp);
void GXSetDither(bool dither);
void GXSetColorUpdate(bool update);
void GXSetAlphaUpdate(bool update);
void GXSetZMode(bool enable, uint32_t func, bool update);
void GXSetZCompLoc(bool beforeTexturing);
void GXSetDstAlpha(bool enable, uint8_t alpha);
// Ends the program on a pixel format above 7.
void GXSetPixelFmt(uint32_t pixelFormat, uint32_t zFormat);
void GXSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
void GXSetCullMode(uint32_t mode);
void GXSetClipMode(uint32_t mode);
void GXSetCoPlanar(bool enable);
void GXSetFieldMask(bool oddMask, bool evenMask);
void GXSetFieldMode(bool fieldMode, bool halfAspectRatio);

}  // extern "C"
