// What the LAN features ask about the game's own menus: which scene shows,
// where a menu cursor stands, which objects exist, whether the player-count
// and save-file menus wait for input. This game has none of the menus these
// probes describe (they belong to another title the framework serves), so
// every probe answers "no such menu showing". Cheap, lock-free after the first
// call, main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace GameMenus {

bool HasProfile(uint16_t profile);
std::vector<uint16_t> Profiles();

int SelectPlayersState();
bool SelectPlayersSettled();
int SelectPlayersCursor();

bool FileSelectWaiting();
int FileSelectCursor();
// The save-file cursor as the game stores it; -1: no save-file menu.
int FileSelectRawCursor();

int PauseMenuKind();
bool PauseMenuOpen();

// Guest addresses; 0: no such object.
uint32_t CourseSelectMenuObject();
uint32_t SelectCursorObject();
// -1: no level menu.
int CourseMenuCursor();

// 0xFFFF: no scene, which no scene comparison matches.
inline constexpr uint16_t kNoScene = 0xFFFF;
uint16_t CurrentScene();

// "[%03X %08X]" for each state id listed in HALVQ_DUMP_STATES (read once),
// in list order, with the state's value.
std::string DumpStates();
// Writes what changed in the objects of the profile HALVQ_DUMP_OBJ names
// (read once); nothing in this game.
void DumpObjectChanges();

// HALVQ_DUMP_STATES's list: hexadecimal ids, "0x" allowed, separated by
// commas or blanks; reading stops at the end or at the first piece that is
// not a hexadecimal number; each id keeps its low 16 bits.
std::vector<uint16_t> ParseStateIds(std::string_view text);

}  // namespace GameMenus
