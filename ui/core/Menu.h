// Popup menus, shaped after the classic CMenu: string items with command identifiers, check
// marks and separators; TrackPopupMenu shows the menu through the backend. User-interface
// thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/core/Backend.h"
#include "ui/core/Types.h"

namespace ui {

class CWnd;

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
inline constexpr UINT kMenuStateNotFound = 0xFFFFFFFF;

class CMenu {
public:
    BOOL CreatePopupMenu();
    BOOL DestroyMenu();
    bool IsCreated() const { return m_bCreated; }
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, std::u16string_view text = {});
    // Returns the previous check state (MF_CHECKED or MF_UNCHECKED), or kMenuStateNotFound.
    UINT CheckMenuItem(UINT idOrPosition, UINT flags);
    UINT EnableMenuItem(UINT idOrPosition, UINT flags);
    // MF_CHECKED / MF_GRAYED / MF_SEPARATOR bits of the item, or kMenuStateNotFound.
    UINT GetMenuState(UINT idOrPosition, UINT flags) const;
    int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
    UINT GetMenuItemID(int position) const;
    const std::vector<MenuItem>& Items() const { return m_items; }
    // Shows the menu at (x, y) on screen. With TPM_RETURNCMD returns the chosen command (0 when
    // dismissed); otherwise posts WM_COMMAND of the choice to `pWnd` and returns TRUE when
    // something was chosen.
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* pWnd, const CRect* rect = nullptr);

private:
    MenuItem* Find(UINT idOrPosition, UINT flags);
    bool m_bCreated = false;
    std::vector<MenuItem> m_items;
};

}  // namespace ui
