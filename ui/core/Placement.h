// Where a top-level window opens when others already lie on the screen. Windows that stay above
// the rest (the always-on-top band: popups, the ticket window, the updater prompt, messages)
// must not hide each other: a window that opens is moved off the ones already there. Messages
// are the backend's own windows and are not placed here: they lie over the window that caused
// them (see docs/windows.md). User-interface thread only.
#pragma once

#include <vector>

#include "ui/core/Types.h"

namespace ui {

// The pixels left between a window that moved aside and the one it moved off.
inline constexpr int kPlacementGap = 8;

// The place of `wanted`'s size inside `area` that covers least of `taken` (the sum of the
// overlaps), nearest to `wanted` among those; `wanted` itself, as it is, when it covers none. The places tried line the window up with the area's edges, beside each taken
// window (kPlacementGap apart) and on `wanted`'s own row and column, so a window that finds no
// clear place still covers as little as the screen allows.
CRect PlaceClearOf(const CRect& wanted, const CRect& area, const std::vector<CRect>& taken);

// The always-on-top windows shown on the screen now, but `except`: this program's (its
// top-level windows with WS_EX_TOPMOST) and other programs' as the backend sees them.
std::vector<CRect> WindowsAbove(HWND except);

}  // namespace ui
