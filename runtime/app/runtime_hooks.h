// Fills the hook tables through which the lower libraries call up the stack
// (see runtime/cpu/hooks.h). RuntimeMain calls it once at start-up, before
// any other thread exists.
#pragma once

void InstallRuntimeHooks();
