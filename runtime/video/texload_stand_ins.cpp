/*
 * Holds the one definition of the display-list flag, initially false.
 */
#include "runtime/video/texload_stand_ins.h"

bool g_qlnEaselDlActive = false;
