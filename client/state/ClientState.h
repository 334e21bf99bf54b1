// Process-wide values of the client that its windows, its settings store and its services share.
// All belong to the user-interface thread, except g_bNetReachable, which the reachability probe
// thread writes and the user-interface thread reads without a lock (an atomic byte).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The application's name, as its captions and message boxes show it.
inline constexpr char16_t kApplicationName[] = u"Pinvo";

// 1 when the command line was exactly "1": the client was started at logon.
inline std::uint8_t g_bAutoStart = 0;

// 1 once ClientSettings::ReadAutoRun found no start-with-Windows answer in the user settings;
// never cleared during the run. The quit command then asks the user.
inline std::uint8_t g_bAutoRunUnset = 0;

// 1 when the last probe resolved the service's web host name; 1 until a probe has answered.
inline std::atomic<std::uint8_t> g_bNetReachable{1};

// URL of the main browser's last new-window request that was not a "provider!requestService"
// one; empty until the first.
inline std::u16string g_strLastNewWindowUrl;
