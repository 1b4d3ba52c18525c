// Stand-in until the GX API's shadow record exists: nothing is ever pending.
#include "easel/gx/shadow.h"

#include "easel/stand_in.h"

extern "C" void __GXSetDirtyState(void) { easel::stand_in::record("__GXSetDirtyState"); }
