// The client program: starts the desktop backend of the window framework and runs the
// application object's start-up, whose main window's modal run is the client's life.
#include <memory>
#include <string>

#include "client/app/startup/CommandLine.h"
#include "client/app/startup/ZelvoApp.h"
#include "common/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Backend.h"
#include "ui/core/Shell.h"
#include "ui/gtk/GtkBackend.h"

int main(int argc, char** argv) {
    // The folders are needed before the main window computes them again: the web views keep
    // their cookies in the user data folder.
    ThemeCatalog::Initialise();
    std::unique_ptr<ui::gtk::GtkBackend> backend = ui::gtk::GtkBackend::StartForProgram(
        "Zelvo", Utf16ToUtf8(ThemeCatalog::GetUserDataFolder()));
    if (!backend)
        return 1;
    ThemeCatalog::SetScreenSizeSource([] {
        const ui::CSize size = ui::GetScreenSize();
        return ScreenSize{size.cx, size.cy};
    });
    {
        CZelvoApp app;
        app.m_lpCmdLine = JoinCommandLine(argc, argv);
        app.InitInstance();
    }
    ui::UninstallBackend();
    return 0;
}
