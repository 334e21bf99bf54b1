// The Flash control wrapper that plays the loading animation of the HTML windows. There is no
// Flash runtime here: Create always fails, so owners see no control and fall back to their
// static loading picture. User-interface thread only.
#pragma once

#include <string_view>

#include "ui/core/Types.h"
#include "ui/core/Wnd.h"

class CShockwaveflash1 : public ui::CWnd {
public:
    // The window name the HTML windows give the control.
    static constexpr std::u16string_view kWindowName = u"ShockwaveFlash";

    CShockwaveflash1() = default;
    ~CShockwaveflash1() override = default;

    // Creates the Flash control as child `nID` of `pParent`; the class name and the context
    // are not used. FALSE when the control cannot be made, which is always the case here.
    ui::BOOL Create(std::u16string_view className, std::u16string_view windowName, ui::DWORD style,
                    const ui::CRect& rect, ui::CWnd* pParent, ui::UINT nID,
                    void* pContext = nullptr) override;

    // Movie calls; without a control there is nothing to play and they do nothing.
    void LoadMovie(int32_t layer, std::u16string_view url);
    void Play();
};
