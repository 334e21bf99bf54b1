// Process-wide values of the main window's page flow that the HTML windows and the update step
// read. g_bNetReachable is written by the reachability probe thread and read on the
// user-interface thread without a lock (an atomic byte); g_strLastNewWindowUrl belongs to the
// user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// 1 when the last probe resolved the service's web host name; 1 until a probe has answered.
inline std::atomic<std::uint8_t> g_bNetReachable{1};

// URL of the main browser's last new-window request that was not a "provider!requestService"
// one; empty until the first.
inline std::u16string g_strLastNewWindowUrl;
