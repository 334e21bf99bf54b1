// The browser site: hands a hosted web view's events to the virtual handlers of the control's
// parent window, and places every web view over its control. User-interface thread only.
#include <utility>
#include <vector>

#include "ui/core/Model.h"

namespace ui::detail {

namespace {

// Looks the control up again for every event, so a window destroyed by an earlier handler ends
// the chain.
class BrowserSite : public WebViewEvents {
public:
    explicit BrowserSite(HWND control) : m_control(control) {}

    void NavigateComplete2(DispatchPtr disp, const std::u16string& url) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnNavigateComplete2(id, disp, url);
    }
    void DocumentComplete(DispatchPtr disp, const std::u16string& url) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnDocumentComplete(id, disp, url);
    }
    void NavigateError(DispatchPtr disp, const std::u16string& url, const std::u16string& frame,
                       int32_t status, bool& cancel) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnNavigateError(id, disp, url, frame, status, cancel);
    }
    void NewWindow3(WebView*& app, bool& cancel, uint32_t flags, const std::u16string& urlContext,
                    const std::u16string& url) override {
        UINT id = 0;
        CWnd* owner = Owner(id);
        if (!owner)
            return;
        owner->OnNewWindow2(id, app, cancel);
        if (cancel || app)
            return;
        if ((owner = Owner(id)))
            owner->OnNewWindow3(id, app, cancel, flags, urlContext, url);
    }
    void TitleChange(const std::u16string& title) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnTitleChange(id, title);
    }
    void WindowClosing(bool isChildWindow, bool& cancel) override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnWindowClosing(id, isChildWindow, cancel);
    }
    void DownloadComplete() override {
        UINT id = 0;
        if (CWnd* owner = Owner(id))
            owner->OnDownloadComplete(id);
    }

private:
    CWnd* Owner(UINT& id) {
        WindowRecord* rec = Find(m_control);
        if (!rec || rec->destroying)
            return nullptr;
        id = rec->id;
        WindowRecord* parent = Find(rec->parent);
        return parent ? parent->object : nullptr;
    }
    HWND m_control = 0;
};

}  // namespace

std::unique_ptr<WebViewEvents> MakeBrowserSite(HWND control) {
    return std::make_unique<BrowserSite>(control);
}

void PlaceWebViews() {
    // Placed after the walk, so that a backend reacting to a move cannot disturb it.
    std::vector<std::pair<HWND, std::pair<CRect, bool>>> moves;
    for (auto& [h, rec] : AllRecords()) {
        if (!rec->webView)
            continue;
        WindowRecord* top = TopLevelOf(rec.get());
        CRect r = ClientRectOf(rec.get());
        // Into top-level client coordinates, clipped by every ancestor's client area.
        for (const WindowRecord* w = rec.get(); w && w->parent; w = Find(w->parent)) {
            r.OffsetRect(w->rect.left, w->rect.top);
            if (const WindowRecord* p = Find(w->parent)) {
                CRect pc = ClientRectOf(p);
                const CPoint po = ClientOriginOnScreen(p);
                const CPoint to = top ? ClientOriginOnScreen(top) : CPoint();
                pc.OffsetRect(po.x - to.x, po.y - to.y);
                CRect clipped;
                clipped.IntersectRect(r, pc);
                if (clipped.IsRectEmpty())
                    r = CRect(r.left, r.top, r.left, r.top);
            }
        }
        const bool visible = IsShown(rec.get()) && !r.IsRectEmpty();
        if (rec->placedOnce && rec->placedRect == r && rec->placedVisible == visible)
            continue;
        rec->placedOnce = true;
        rec->placedRect = r;
        rec->placedVisible = visible;
        moves.push_back({h, {r, visible}});
    }
    for (const auto& [h, place] : moves)
        if (WindowRecord* rec = Find(h); rec && rec->webView)
            rec->webView->Place(place.first, place.second);
}

}  // namespace ui::detail
