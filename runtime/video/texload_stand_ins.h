// Stand-in until the sibling host display-list recording lands: its open
// flag, which this game never sets. Texture loads and the texgen count
// consult it; tests may set it.
#pragma once

extern bool g_qlnEaselDlActive;
