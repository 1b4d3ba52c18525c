// Stand-in until the frame-worker issue brings the renderer's
// easel_set_button_icon_style: it counts the styles it is sent (-1 none,
// 0 "xbox", 1 "playstation", 2 "nintendo") and keeps the last one instead
// of handing them to texture replacement. Swapping it for the real C
// function means dropping this namespace at its one caller (pad_hle.cpp).
#pragma once

#include <cstdint>

namespace button_icon_style_stand_in {

void easel_set_button_icon_style(int32_t style);

struct Record {
  uint64_t calls = 0;
  int32_t lastStyle = -1;
};
Record Sent();
void ClearSent();

}  // namespace button_icon_style_stand_in
