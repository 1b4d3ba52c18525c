/*
 * Defines the recording flag, false at start-up, that GX replacements test.
 */
#include "runtime/video/tev_stand_ins.h"

bool g_qlnEaselDlActive = false;
