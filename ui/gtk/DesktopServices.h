// The desktop services of the GTK backend: popup menus, message boxes, tool tips, the primary
// screen's size, starting programs and opening documents. User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/core/Backend.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace ui::gtk {

// Runs one turn of the caller's event loop while a menu or a message box is up, so the
// window model keeps its timers and posted messages going, as the classic modal loops did.
using ModalPump = std::function<void()>;

// Shows `items` (check marks, separators, disabled items) at `screenPt` and returns the
// chosen command, or 0 when the menu was dismissed or could not be shown.
UINT RunPopupMenu(const std::vector<MenuItem>& items, CPoint screenPt, const ModalPump& pump);

// A modal message box (GtkMessageDialog) with the buttons and icon of `type` (MB_*); returns
// IDOK, IDCANCEL, IDYES, IDNO, IDABORT, IDRETRY or IDIGNORE. Closing it from the title bar
// answers as the classic box did: IDCANCEL when it has a Cancel button, IDOK for a lone OK,
// and nothing (it stays) when neither applies.
int RunMessageBox(GtkWindow* parent, const std::u16string& text, const std::u16string& caption,
                  UINT type, const ModalPump& pump);

// One tool tip window for the whole process, shown below and right of the pointer.
class ToolTip {
public:
    ToolTip() = default;
    ~ToolTip();
    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;
    // Shows `text` near `screenPt`; empty text hides the tip.
    void Show(const std::u16string& text, CPoint screenPt);
    GtkWindow* Window() const;

private:
    GtkWidget* m_window = nullptr;
    GtkWidget* m_label = nullptr;
};

// The primary monitor's size (the first monitor when none is marked primary).
CSize PrimaryScreenSize();
// The primary monitor's pixels per logical pixel (GDK's scale factor: GDK_SCALE or the
// desktop's setting); 1 without a display.
int PrimaryScreenScale();
// The primary monitor's work area (without the panels) in screen coordinates.
CRect PrimaryWorkArea();

// Starts the program at the absolute path `path` with `args` as argv[1..], without a shell and
// without waiting (the child is reaped when it ends). False for a relative path or a failed
// start.
bool StartProgramAt(const std::string& path, const std::vector<std::string>& args);

// Opens the file at absolute path `path` with the desktop's default application for its type.
bool OpenWithDesktop(const std::string& path);

}  // namespace ui::gtk
