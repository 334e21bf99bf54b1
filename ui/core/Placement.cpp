/*
 * Finds a spot for a window that covers as little as possible of a set of rectangles. A wanted
 * place that covers nothing is returned untouched. Otherwise candidate left and top edges are
 * combined, each pair is pushed inside the area, and the least covering one wins, with distance
 * from the wanted corner breaking ties. A separate query collects the shown topmost windows, which
 * can serve as that set.
 */
#include "ui/core/Placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "ui/core/Backend.h"
#include "ui/core/Model.h"
#include "ui/core/Shell.h"

namespace ui {

namespace {

// Shared area in pixels, 0 when the rectangles only touch: (0, 0, 100, 100) and (90, 80, 200, 200)
// share 10 * 20 = 200.
int64_t Overlap(const CRect& a, const CRect& b) {
    const int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// A spot under two overlapping windows counts twice.
int64_t Covered(const CRect& place, const std::vector<CRect>& taken) {
    int64_t sum = 0;
    for (const CRect& t : taken)
        sum += Overlap(place, t);
    return sum;
}

// Left (or top) edges worth trying on one axis: the wanted one, flush with the area's edges,
// and just before or after each taken window.
std::vector<int> Edges(int wanted, int size, int areaNear, int areaFar,
                       const std::vector<std::pair<int, int>>& takenSpans) {
    std::vector<int> edges = {wanted, areaNear, areaFar - size};
    for (const auto& [near, far] : takenSpans) {
        // For a size of 100 and a taken span of 300 to 500, with the gap of 8, these are 192 and
        // 508.
        edges.push_back(near - kPlacementGap - size);
        edges.push_back(far + kPlacementGap);
    }
    return edges;
}

}  // namespace

CRect PlaceClearOf(const CRect& wanted, const CRect& area, const std::vector<CRect>& taken) {
    // Unhindered, the caller's own place stands, also where it chose to run past the area.
    if (Covered(wanted, taken) == 0)
        return wanted;
    const CRect start = KeepInside(wanted, area);
    std::vector<std::pair<int, int>> xs, ys;
    for (const CRect& t : taken) {
        xs.emplace_back(t.left, t.right);
        ys.emplace_back(t.top, t.bottom);
    }
    const int w = wanted.Width(), h = wanted.Height();
    CRect best = start;
    int64_t bestCovered = Covered(start, taken);
    // The start counts as distance 0, so a candidate replaces it only by covering less.
    int64_t bestDistance = 0;
    for (int x : Edges(wanted.left, w, area.left, area.right, xs)) {
        for (int y : Edges(wanted.top, h, area.top, area.bottom, ys)) {
            const CRect place = KeepInside(CRect(x, y, x + w, y + h), area);
            // Measured after KeepInside, which may push a candidate back over a taken window.
            const int64_t covered = Covered(place, taken);
            const int64_t dx = place.left - wanted.left, dy = place.top - wanted.top;
            const int64_t distance = dx * dx + dy * dy;
            if (covered < bestCovered || (covered == bestCovered && distance < bestDistance)) {
                best = place;
                bestCovered = covered;
                bestDistance = distance;
            }
        }
    }
    return best;
}

std::vector<CRect> WindowsAbove(HWND except) {
    std::vector<CRect> found;
    for (HWND hwnd : detail::TopLevelOrder()) {
        const detail::WindowRecord* rec = detail::Find(hwnd);
        if (hwnd != except && rec && (rec->exStyle & WS_EX_TOPMOST) && detail::IsShown(rec))
            found.push_back(rec->rect);
    }
    // Without a backend only this program's own windows are reported.
    if (Backend* backend = GetBackend()) {
        for (const CRect& r : backend->OtherProgramsWindowsAbove())
            found.push_back(r);
    }
    return found;
}

}  // namespace ui
