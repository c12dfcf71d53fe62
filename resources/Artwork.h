#pragma once

namespace tq {

// Registers the program's pictures under ":/art/" (login.png, startup.png, icon.png, pointer.png,
// main_back.png, menu_normal_0..7.png, menu_hot_0..7.png, exit_normal.png, exit_pressed.png).
// The pictures live in a static library, so whoever shows one calls this first; calling it more
// than once is harmless.
void InitArtwork();

}  // namespace tq
