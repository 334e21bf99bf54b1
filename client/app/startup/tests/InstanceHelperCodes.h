// Exit codes of the single-instance test helper.
#pragma once

inline constexpr int kExitGuestCheckReached = 77;
inline constexpr int kExitMainWindowReached = 78;
// Plus the CSingleInstance::Result of the start.
inline constexpr int kExitEnded = 20;
