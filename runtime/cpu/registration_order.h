// The order in which static initialisers fill the translated-function registry.
//
// The winner at an address does not depend on this order (kind and priority
// decide), but the order still shows: a native replacement registered after
// the translated function it overrides counts as a priority takeover and is
// reported at Finalize, and on a full tie the earlier registration stays. So
// the runtime's replacement tables go first, then the generated raw-dispatch
// table, then the generated registration tables. C++ leaves the order between
// units open; these are GCC init_priority values (lower runs earlier, all of
// them before ordinary static initialisers):
//
//   [[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Table table;
#pragma once

constexpr int kRuntimeReplacementTablesInitPriority = 1000;
constexpr int kGeneratedIndirectDispatchInitPriority = 1100;
constexpr int kGeneratedRegistrationTablesInitPriority = 1200;
// The guest symbol map is read only by diagnostics; early so that a fault
// during any later initialiser can already name guest functions.
constexpr int kGeneratedSymbolMapInitPriority = 1000;
