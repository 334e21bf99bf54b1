/*
 * Keeps a popup menu as a plain list of items and hands that list to the backend only while
 * TrackPopupMenu runs. Creating and destroying flip m_bCreated, and appending or tracking fails
 * until CreatePopupMenu has run. The check, enable and state calls share Find, which turns an
 * identifier or a position into a pointer into m_items. The backend's answer is an identifier,
 * which is verified against the items and then returned or posted as WM_COMMAND.
 */
#include "ui/core/Menu.h"

#include "ui/core/Model.h"
#include "ui/core/Wnd.h"

namespace ui {

BOOL CMenu::CreatePopupMenu() {
    // A second create fails rather than emptying a menu that already has items.
    if (m_bCreated)
        return FALSE;
    m_bCreated = true;
    m_items.clear();
    return TRUE;
}

BOOL CMenu::DestroyMenu() {
    if (!m_bCreated)
        return FALSE;
    m_bCreated = false;
    m_items.clear();
    return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, std::u16string_view text) {
    if (!m_bCreated)
        return FALSE;
    MenuItem item;
    if (flags & MF_SEPARATOR) {
        item.separator = true;
    } else {
        item.id = static_cast<UINT>(id);
        item.text = std::u16string(text);
        item.checked = (flags & MF_CHECKED) != 0;
        // An item appended with a check mark is checkable at once; another becomes so at its first
        // CheckMenuItem call, even one that clears the mark.
        item.checkable = item.checked;
        item.disabled = (flags & (MF_GRAYED | MF_DISABLED)) != 0;
    }
    m_items.push_back(item);
    return TRUE;
}

// The pointer aims into m_items, so it holds only until the next append or destroy. By position,
// separators count; by identifier, they are skipped and the first match wins.
MenuItem* CMenu::Find(UINT idOrPosition, UINT flags) {
    if (flags & MF_BYPOSITION)
        return idOrPosition < m_items.size() ? &m_items[idOrPosition] : nullptr;
    for (MenuItem& item : m_items)
        if (!item.separator && item.id == idOrPosition)
            return &item;
    return nullptr;
}

UINT CMenu::CheckMenuItem(UINT idOrPosition, UINT flags) {
    MenuItem* item = Find(idOrPosition, flags);
    if (!item)
        return kMenuStateNotFound;
    const UINT previous = item->checked ? MF_CHECKED : MF_UNCHECKED;
    item->checked = (flags & MF_CHECKED) != 0;
    item->checkable = true;
    return previous;
}

UINT CMenu::EnableMenuItem(UINT idOrPosition, UINT flags) {
    MenuItem* item = Find(idOrPosition, flags);
    if (!item)
        return kMenuStateNotFound;
    const UINT previous = item->disabled ? MF_GRAYED : MF_ENABLED;
    item->disabled = (flags & (MF_GRAYED | MF_DISABLED)) != 0;
    return previous;
}

UINT CMenu::GetMenuState(UINT idOrPosition, UINT flags) const {
    MenuItem* item = const_cast<CMenu*>(this)->Find(idOrPosition, flags);
    if (!item)
        return kMenuStateNotFound;
    UINT state = 0;
    if (item->separator)
        state |= MF_SEPARATOR;
    if (item->checked)
        state |= MF_CHECKED;
    if (item->disabled)
        state |= MF_GRAYED;
    return state;
}

UINT CMenu::GetMenuItemID(int position) const {
    if (position < 0 || static_cast<size_t>(position) >= m_items.size())
        return kMenuStateNotFound;
    return m_items[static_cast<size_t>(position)].separator
               ? 0
               : m_items[static_cast<size_t>(position)].id;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* pWnd, const CRect*) {
    detail::AssertUiThread();
    Backend* backend = GetBackend();
    if (!m_bCreated || !backend || !pWnd || !IsWindow(pWnd->m_hWnd))
        return FALSE;
    const HWND owner = pWnd->m_hWnd;
    UINT chosen = backend->TrackPopupMenu(owner, m_items, CPoint(x, y));
    // Only an enabled item of this menu can be the answer.
    bool valid = false;
    for (const MenuItem& item : m_items)
        if (!item.separator && !item.disabled && item.id == chosen && chosen != 0)
            valid = true;
    if (!valid)
        chosen = 0;
    // Here the result is the identifier itself, not a truth value: choosing item 40 returns 40.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    if (!chosen)
        return FALSE;
    ui::PostMessage(owner, WM_COMMAND, chosen, 0);
    return TRUE;
}

}  // namespace ui
