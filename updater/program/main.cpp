// The updater prompt program: starts the desktop backend and runs the prompt modally; it ends
// when the prompt closes. Words on the command line are ignored; options are answered.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cmdline/Options.h"
#include "base/files/Executable.h"
#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Backend.h"
#include "ui/core/Shell.h"
#include "ui/gtk/GtkBackend.h"
#include "updater/core/RaveloApp.h"

namespace {

constexpr char kUsage[] =
    "Usage: Ravelo\n"
    "\n"
    "The update prompt the client starts when a newer, signed installer has arrived: it offers\n"
    "to set the new version up now or to close. It reads the skin of its own folder in the\n"
    "user's language: skin/<language>/theme.xml where it exists, else theme.xml.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit codes: 0 the prompt closed, 1 no display could be opened, 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> ignored;
    std::string error;
    const int read = cmdline::ReadOptions(argc, argv, 1, {}, {}, error, &ignored);
    if (std::optional<int> exitCode = cmdline::AnswerOptions(read, "Ravelo", kUsage, error))
        return *exitCode;
    // The updater lives in a subfolder of the client's program folder and shares its catalogues.
    text::SetCatalogueFolder(ExecutableFolder() + "/../locale");
    // The updater's program folder is its own folder, which holds its own theme.xml; a folder
    // redirection inherited from the client names the client's folder instead.
    unsetenv("ZELVO_PROGRAM_DIR");
    ThemeCatalog::Initialise();
    // The prompt shows no page: no web context, no network process.
    std::unique_ptr<ui::gtk::GtkBackend> backend = ui::gtk::GtkBackend::StartForProgram(
        "Ravelo", Utf16ToUtf8(ThemeCatalog::GetUserDataFolder()),
        ui::gtk::GtkBackend::WebStart::kOnFirstUse);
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
