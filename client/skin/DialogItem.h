// One child control of the client's dialog templates, as its windows register them.
#pragma once

#include <string>
#include <utility>

#include "ui/core/Dialog.h"

// A child control `id` of class `className`; `style` is added to WS_CHILD, so a control without
// WS_VISIBLE stays hidden. Position and size are in dialog units.
inline ui::DialogItem ChildItem(ui::UINT id, const char16_t* className, std::u16string text,
                                ui::DWORD style, int x, int y, int cx, int cy) {
    ui::DialogItem item;
    item.id = id;
    item.className = className;
    item.text = std::move(text);
    item.style = ui::WS_CHILD | style;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    return item;
}
