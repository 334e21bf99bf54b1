// Process-wide flags of the client that the settings store and the main window share. Both
// belong to the user-interface thread.
#pragma once

#include <cstdint>

// 1 when the command line was exactly "1": the client was started at logon.
inline std::uint8_t g_bAutoStart = 0;

// 1 once ClientSettings::ReadAutoRun found no start-with-Windows answer in the user settings;
// never cleared during the run. The quit command then asks the user.
inline std::uint8_t g_bAutoRunUnset = 0;
