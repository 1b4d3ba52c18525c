// The third sibling port's other way of recording display lists, carried by
// the framework but registered at no address of this game and called by
// nothing here: lists recorded into renderer-side host lists, referred to
// from the guest buffer by a 32-byte marker list (the magic, the list's id).
// GX__CallDisplayList recognises the marker and calls the host list.
//
// The host-list tables are guarded by g_easelDlMutex; everything else is
// the main thread's.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

// Three zero bytes and "QLNDL".
inline constexpr std::array<uint8_t, 8> kHostDlMagic = {0x00, 0x00, 0x00, 0x51, 0x4C, 0x4E, 0x44, 0x4C};
constexpr uint32_t kHostDlMarkerSize = 32;

// Host lists by id (the index), and ids by the hash of their bytes.
extern std::vector<std::vector<uint8_t>> g_hostDls;
extern std::unordered_map<uint64_t, uint32_t> g_hostDlByHash;
extern std::mutex g_easelDlMutex;
// Guest buffers that hold a marker, with their size.
extern std::map<uint32_t, uint32_t> g_easelDls;

// Replacements of GXBeginDisplayList / GXEndDisplayList of the sibling SDK.
void GX__BeginDisplayList(uint32_t buffer, uint32_t size);
uint32_t GX__EndDisplayList();
// Sends the renderer's pending state and clears the sibling GX data block's
// dirty-state word.
void GX__SetDirtyState();

// The host list a marker names (size at least 12), under the mutex.
bool QlnHostDisplayList(const uint8_t* bytes, uint32_t size, const uint8_t** list, uint32_t* listSize);
// The id a marker names, or false when the bytes are no marker.
bool ReadHostDlMarker(const uint8_t* bytes, uint32_t size, uint32_t* id);

// Uncalled helpers of the sibling port.
void RegisterEaselDisplayList(uint32_t address, uint32_t size);
bool IsEaselDisplayList(uint32_t address, uint32_t size);
bool QlnEaselDlRecording();

// Set while a host recording is open (never in this game). Main thread only.
extern bool g_qlnEaselDlActive;
void QlnRecordRawVertexDisplayList();

namespace DisplayListHostTesting {
void Reset();
}
