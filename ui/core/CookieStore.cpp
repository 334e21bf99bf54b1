/*
 * Holds the one process-wide CookieStore pointer, borrowed and never deleted here.
 */
#include "ui/core/CookieStore.h"

namespace ui {
namespace {
CookieStore* g_cookieStore = nullptr;
}

CookieStore* GetCookieStore() {
    return g_cookieStore;
}
void SetCookieStore(CookieStore* store) {
    g_cookieStore = store;
}

}  // namespace ui
