// The z-order of top-level windows (topmost band first, owned windows above their owners), the
// order of children within a parent, and activation. User-interface thread only.
#include <algorithm>
#include <vector>

#include "ui/core/Model.h"

namespace ui::detail {

namespace {

// Holds bare handles; each use looks the record up with Find and copes with a missing one.
struct ZOrderState {
    std::vector<HWND> zorder;  // top-level windows, top first
};

// Allocated on first use and never deleted, so the list stays usable while other statics are
// destroyed at exit.
ZOrderState& Z() {
    static ZOrderState* z = new ZOrderState();
    return *z;
}

// The list runs top first but the backend is given bottom to top, so A, B, C goes out as C, B, A.
void Restack() {
    Backend* backend = GetBackend();
    if (!backend)
        return;
    const std::vector<HWND>& z = Z().zorder;
    std::vector<HWND> bottomToTop(z.rbegin(), z.rend());
    backend->RestackTopLevels(bottomToTop);
}

// Length of the leading run of topmost windows, which is also the index where the normal band
// begins. A handle without a record ends the run.
size_t FirstNonTopmost() {
    const std::vector<HWND>& z = Z().zorder;
    size_t i = 0;
    while (i < z.size()) {
        WindowRecord* r = Find(z[i]);
        if (!r || !(r->exStyle & WS_EX_TOPMOST))
            break;
        ++i;
    }
    return i;
}

// Owned windows always lie above their owners.
void KeepOwnedAboveOwners() {
    // A smaller index is higher. A pass moves one window to its owner's index, pushing the owner
    // down: O, A, P with P owned by O becomes P, O, A. Indexes shift, so the scan restarts. The
    // pass limit ends the loop even if owners form a cycle.
    std::vector<HWND>& z = Z().zorder;
    for (size_t pass = 0; pass < z.size() + 1; ++pass) {
        bool moved = false;
        for (size_t i = 0; i < z.size() && !moved; ++i) {
            WindowRecord* r = Find(z[i]);
            if (!r || !r->owner)
                continue;
            auto it = std::find(z.begin(), z.end(), r->owner);
            if (it == z.end())
                continue;
            size_t j = static_cast<size_t>(it - z.begin());
            if (j < i) {
                HWND h = z[i];
                z.erase(z.begin() + static_cast<long>(i));
                z.insert(z.begin() + static_cast<long>(j), h);
                moved = true;
            }
        }
        if (!moved)
            break;
    }
}

}  // namespace

const std::vector<HWND>& TopLevelOrder() {
    return Z().zorder;
}

// Changes the list only; the backend gets the new order from PresentTopLevelOrder or the next
// SetZOrder.
void InsertTopLevel(WindowRecord* rec) {
    std::vector<HWND>& z = Z().zorder;
    const size_t at = (rec->exStyle & WS_EX_TOPMOST) ? 0 : FirstNonTopmost();
    z.insert(z.begin() + static_cast<long>(at), rec->hwnd);
    KeepOwnedAboveOwners();
}

void PresentTopLevelOrder() {
    Restack();
}

void RemoveTopLevel(HWND hwnd) {
    std::vector<HWND>& z = Z().zorder;
    z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
}

void SetZOrder(WindowRecord* rec, HWND after) {
    if (!IsTopLevel(rec)) {
        WindowRecord* p = Find(rec->parent);
        if (!p)
            return;
        auto& v = p->children;
        v.erase(std::remove(v.begin(), v.end(), rec->hwnd), v.end());
        if (after == HWND_BOTTOM) {
            v.push_back(rec->hwnd);
        } else {
            // An `after` that is no sibling puts the child first, which is the top; otherwise it
            // lands directly below `after`.
            auto it = std::find(v.begin(), v.end(), after);
            v.insert(it == v.end() ? v.begin() : it + 1, rec->hwnd);
        }
        SurfaceChanged(p);
        return;
    }
    const DWORD oldEx = rec->exStyle;
    auto& z = Z().zorder;
    // Taken out first, so the positions computed below count only the other windows.
    z.erase(std::remove(z.begin(), z.end(), rec->hwnd), z.end());
    size_t at = 0;
    if (after == HWND_TOPMOST) {
        rec->exStyle |= WS_EX_TOPMOST;
        at = 0;
    } else if (after == HWND_NOTOPMOST) {
        rec->exStyle &= ~WS_EX_TOPMOST;
        at = FirstNonTopmost();
    } else if (after == HWND_TOP) {
        at = (rec->exStyle & WS_EX_TOPMOST) ? 0 : FirstNonTopmost();
    } else if (after == HWND_BOTTOM) {
        rec->exStyle &= ~WS_EX_TOPMOST;
        at = z.size();
    } else {
        auto it = std::find(z.begin(), z.end(), after);
        at = it == z.end() ? 0 : static_cast<size_t>(it - z.begin()) + 1;
        // Keeps the window in its own band. With T1, T2, A, B the band is 2: a topmost window
        // placed after B asks for 4 and gets 2, a normal one placed after T1 asks for 1 and gets
        // 2.
        const size_t band = FirstNonTopmost();
        at = (rec->exStyle & WS_EX_TOPMOST) ? std::min(at, band) : std::max(at, band);
    }
    z.insert(z.begin() + static_cast<long>(std::min(at, z.size())), rec->hwnd);
    KeepOwnedAboveOwners();
    if (oldEx != rec->exStyle)
        NotifyTopLevel(rec, kChangeTopmost | kChangeStyle);
    Restack();
}

void Activate(WindowRecord* rec) {
    WindowRecord* top = TopLevelOf(rec);
    if (!top)
        return;
    SetForegroundHwnd(top->hwnd);
    top->lastActivePopup = 0;
    // Every owner up the chain remembers this window as its last active popup.
    for (WindowRecord* o = Find(top->owner); o; o = Find(o->owner))
        o->lastActivePopup = top->hwnd;
    // Raises within its own band only, and lifts owned windows above it again.
    SetZOrder(top, HWND_TOP);
    if (Backend* backend = GetBackend())
        backend->ActivateTopLevel(top->hwnd);
}

}  // namespace ui::detail
