// Stand-in until the replacement binding tables land: the two registrations
// the generated tables rely on at Finalize, made the way those tables will
// make them. PPCMfhid2 (0x800F8C34) has no translated body and is reached
// through its host replacement, registered as translated code; the guest's
// __OSThreadInit (0x80107AC0) is bound to a native replacement that runs the
// translated body unchanged. Without them the generated raw-dispatch table
// does not match the registry and Finalize refuses it.
#pragma once

// Registers both unless the static initialiser of this file already did (it
// runs before the generated tables register theirs); call before Finalize.
void EnsureStartupBindingStandIns();
