// The per-user XDG autostart override of the installed autostart entry
// (~/.config/autostart/zelvo.desktop): desktops read it instead of the system-wide entry, and
// their own session settings write it when the user turns the start at logon off. Plain
// functions on the file; any thread.
#pragma once

#include <string>
#include <string_view>

// The per-user autostart folder: $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart;
// empty when neither is set.
std::u16string DefaultAutostartFolder();

// Whether the override at `file` switches the start at logon off: it exists, is a desktop entry
// the key-file parser reads, and says Hidden=true or X-GNOME-Autostart-enabled=false (what the
// desktops' session settings write). A missing or unreadable file switches nothing off.
bool AutostartOverrideSaysOff(std::u16string_view file);

// Off: writes an override with Hidden=true that starts `program` with the argument "1" if a
// desktop ignores Hidden. On: removes the override, so the installed entry applies again. False
// when the file could not be written or removed.
bool WriteAutostartOverride(std::u16string_view file, bool on, std::u16string_view program);
