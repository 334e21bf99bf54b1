// The updater prompt program: starts the desktop backend and runs the prompt modally; it ends
// when the prompt closes. Command-line arguments are ignored.
#include <cstdlib>
#include <memory>

#include "common/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Backend.h"
#include "ui/core/Shell.h"
#include "ui/gtk/GtkBackend.h"
#include "updater/core/RaveloApp.h"

int main() {
    // The updater's program folder is its own folder, which holds its own theme.xml; a folder
    // redirection inherited from the client names the client's folder instead.
    unsetenv("ZELVO_PROGRAM_DIR");
    ThemeCatalog::Initialise();
    std::unique_ptr<ui::gtk::GtkBackend> backend = ui::gtk::GtkBackend::StartForProgram(
        "Ravelo", Utf16ToUtf8(ThemeCatalog::GetUserDataFolder()));
    if (!backend)
        return 1;
    ThemeCatalog::SetScreenSizeSource([] {
        const ui::CSize size = ui::GetScreenSize();
        return ScreenSize{size.cx, size.cy};
    });
    {
        CRaveloApp app;
        app.InitInstance();
    }
    ui::UninstallBackend();
    return 0;
}
