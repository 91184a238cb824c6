// Windows side of the mouse-button state: the asynchronous key state of the two buttons,
// which holds for the whole desktop. Plain Win32, no Qt. Link: user32.
#include "platform/mouse_buttons.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace inkory {

bool isMouseButtonDown()
{
  // Only the high bit says "down now"; the low bit only says "pressed since some earlier
  // call", by this or any other program, and would report a released button as held.
  const auto held = [](int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; };
  return held(VK_LBUTTON) || held(VK_RBUTTON);
}

}  // namespace inkory
