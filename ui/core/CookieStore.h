// The web view's persistent cookie store as the client's settings see it: cookies addressed by a
// page URL and a cookie name. The active backend installs its store (the GTK backend the web
// context's SQLite store, the headless backend an in-memory one). User-interface thread only.
#pragma once

#include <string>
#include <string_view>

namespace ui {

class CookieStore {
public:
    virtual ~CookieStore() = default;

    // Every cookie of `url` named `name` as "name=value", several joined by "; ". False (and
    // `out` empty) when the store has none or cannot be read.
    virtual bool GetCookie(std::u16string_view url, std::u16string_view name,
                           std::u16string& out) = 0;

    // Stores `data`: the value, optionally followed by attributes such as
    // "; expires = Sat, 01-Jan-2100   00:00:00   GMT". False when the store refuses it.
    virtual bool SetCookie(std::u16string_view url, std::u16string_view name,
                           std::u16string_view data) = 0;
};

// The store of the running backend; null before one is installed.
CookieStore* GetCookieStore();
void SetCookieStore(CookieStore* store);

}  // namespace ui
