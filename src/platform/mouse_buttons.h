#pragma once
// The state of the mouse buttons as the system sees it, for watching a drag that starts
// outside this program's windows. Main thread.

namespace inkory {

// True while the left or the right mouse button is held down. Windows: system-wide, over
// any program's windows. Linux: as this program's own windows last saw the buttons (X11
// and Wayland tell ordinary clients nothing about pointers over other windows); false
// without a GUI application object.
bool isMouseButtonDown();

}  // namespace inkory
