// The client program: starts the desktop backend of the window framework and runs the
// application object's start-up, whose main window's modal run is the client's life.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cmdline/Options.h"
#include "base/files/Executable.h"
#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "client/app/startup/CommandLine.h"
#include "client/app/startup/StartLimits.h"
#include "client/app/startup/ZelvoApp.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Backend.h"
#include "ui/core/Shell.h"
#include "ui/gtk/GtkBackend.h"

namespace {

constexpr char kUsage[] =
    "Usage: Zelvo [1 | --replace]\n"
    "\n"
    "The desktop client of the coupon service: the service's page in a narrow window at the\n"
    "right edge of the screen, living in the notification area. Closing the window hides it;\n"
    "starting the program again brings it back.\n"
    "\n"
    "  1           started at logon: stay only while starting with the computer is on, and\n"
    "              show no start-up error (the autostart entry passes it)\n"
    "  --replace   take the running client's place (the updater starts a newly installed\n"
    "              version so)\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit codes: 0 ended by the user or handed over to the running client, 1 the client could\n"
    "not start (the reason is on standard error), 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
    // Options are answered before the desktop is reached; other words are the command line the
    // start-up compares with "1".
    std::vector<std::string> words;
    std::string error;
    // --replace is read by the start-up itself, from the whole command line.
    constexpr cmdline::Option kKnown[] = {{"--replace", true}};
    const int read = cmdline::ReadOptions(
        argc, argv, 1, kKnown,
        [](std::string_view, std::string_view, std::string&) { return true; }, error, &words);
    if (std::optional<int> exitCode = cmdline::AnswerOptions(read, "Zelvo", kUsage, error))
        return *exitCode;
    // Short limits make GLib and the web engine abort without a word: said here, in one line.
    if (const std::string shortOf = startlimits::RaiseOrExplain(startlimits::SystemLimits());
        !shortOf.empty()) {
        std::fprintf(stderr, "%s\n", shortOf.c_str());
        return kExitNotStarted;
    }
    // The catalogues lie beside the program itself, whatever program folder a redirection names.
    text::SetCatalogueFolder(ExecutableFolder() + "/locale");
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
    int exitCode = kExitDone;
    {
        CZelvoApp app;
        app.m_lpCmdLine = JoinCommandLine(argc, argv);
        app.InitInstance();
        exitCode = app.GetExitCode();
    }
    ui::UninstallBackend();
    return exitCode;
}
