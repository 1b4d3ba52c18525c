// Stand-in until the display-list recording lands: the third sibling port's
// host display-list recording flag, under the name the real code will have.
// Main thread only.
#pragma once

// Never open in this game.
extern bool g_qlnEaselDlActive;
