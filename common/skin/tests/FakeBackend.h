// A minimal presentation for tests: no display, a clock that only moves when told, recorded
// system moves, and web views whose events the test fires itself.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/core/Backend.h"
#include "ui/core/CookieStore.h"
#include "ui/core/WebView.h"

namespace skintest {

// A web view that keeps what it was told and lets the test fire its events.
class FakeWebView : public ui::WebView {
public:
    // The parameter hides the member of the same name, yet the initialiser still sets the member.
    // Tests fire events through that pointer, so its target must outlive their use of it.
    explicit FakeWebView(ui::WebViewEvents* events) : events(events) {}
    // Only the address is recorded and no event is fired, so a test decides itself when, or
    // whether, a navigation appears to progress. The text is copied, as the view may refer to a
    // temporary.
    void Navigate(std::u16string_view url) override { location.assign(url); }
    std::u16string GetLocationURL() const override { return location; }
    std::u16string GetTitle() const override { return {}; }
    void Refresh() override { ++refreshes; }
    void Stop() override {}
    void SetRegisterAsBrowser(bool on) override { registerAsBrowser = on; }
    bool GetRegisterAsBrowser() const override { return registerAsBrowser; }
    ui::DispatchPtr GetDispatch() const override { return this; }
    void SetHostFlags(bool threeDBorder, bool scrollBars) override {
        // Each call is appended rather than overwriting the last, so a test can check the order
        // and repetition of settings.
        hostFlags.emplace_back(threeDBorder, scrollBars);
    }
    void Place(const ui::CRect& rc, bool visible) override {}

    ui::WebViewEvents* events = nullptr;
    std::u16string location;
    int refreshes = 0;
    bool registerAsBrowser = false;
    std::vector<std::pair<bool, bool>> hostFlags;
};

struct SystemMoveCall {
    ui::HWND hwnd = 0;
    ui::CPoint screenPt;
};

class FakeBackend : public ui::Backend {
public:
    int64_t NowMs() override { return now; }
    bool WaitAndDispatch(int64_t deadlineMs) override {
        // A negative deadline returns false and leaves the clock as it was. Otherwise time jumps
        // forward without real waiting and never runs back: from 1000, a deadline of 1500 sets the
        // clock to 1500, while 800 leaves it at 1000.
        if (deadlineMs < 0) {
            return false;
        }
        if (deadlineMs > now) {
            now = deadlineMs;
        }
        return true;
    }
    void WakeUp() override {}
    bool CreateTopLevel(const ui::TopLevelState& state) override { return true; }
    void UpdateTopLevel(const ui::TopLevelState& state, uint32_t changes) override {}
    void DestroyTopLevel(ui::HWND hwnd) override {}
    void RestackTopLevels(const std::vector<ui::HWND>& bottomToTop) override {}
    void InvalidateTopLevel(ui::HWND hwnd) override {}
    void ActivateTopLevel(ui::HWND hwnd) override {}
    // The move loop ends at once, as a press released where it began.
    void SystemMove(ui::HWND hwnd, ui::CPoint screenPt) override {
        moves.push_back({hwnd, screenPt});
    }
    void SetCursor(ui::CursorShape shape) override {}
    ui::UINT TrackPopupMenu(ui::HWND owner, const std::vector<ui::MenuItem>& items,
                            ui::CPoint screenPt) override {
        // Zero is the answer of a menu closed without a choice, so no command follows from opening
        // one.
        return 0;
    }
    bool TrayAdd(const ui::TrayIconState& icon) override { return true; }
    bool TrayModify(const ui::TrayIconState& icon) override { return true; }
    bool TrayDelete(ui::HWND owner, ui::UINT id) override { return true; }
    int MessageBox(ui::HWND owner, const std::u16string& text, const std::u16string& caption,
                   ui::UINT type) override {
        // Answers at once, so code that shows a message box does not block a test.
        return ui::IDOK;
    }
    void ShowToolTip(ui::HWND tool, const std::u16string& text, ui::CPoint screenPt) override {}
    ui::CSize GetScreenSize() override { return {1280, 800}; }
    bool StartProgram(const std::string& path, const std::vector<std::string>& args) override {
        // Nothing is launched, and callers see the attempt fail, which puts their failure path
        // under test.
        return false;
    }
    bool OpenDocument(const std::string& path) override { return false; }
    std::unique_ptr<ui::WebView> CreateWebView(ui::HWND control, ui::HWND topLevel,
                                               ui::WebViewEvents* events) override {
        auto view = std::make_unique<FakeWebView>(events);
        // The raw pointer is noted before ownership passes to the caller. It stays in the list
        // after the view is destroyed, so a test may use an entry only while the owning control
        // exists.
        views.push_back(view.get());
        return view;
    }
    // Code running on this backend has to cope with having no cookie store.
    ui::CookieStore* GetCookieStore() override { return nullptr; }

    // The clock is public, so a test can also advance it directly. It starts above zero, which
    // puts a timestamp of 0 in the past.
    int64_t now = 1000;
    std::vector<SystemMoveCall> moves;
    std::vector<FakeWebView*> views;  // owned by their control windows
};

}  // namespace skintest
