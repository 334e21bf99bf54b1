// "Set up now" of a packaged client: the downloaded release is the next client package, which
// only root may install. Ravelo checks the signature itself (so a tampered file is refused
// before anyone is asked for a password), then hands the file to the package's root helper
// through pkexec and waits for it without blocking its window. User-interface thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "updater/helper/InstallResult.h"

// True when this Ravelo runs from the packaged program folder and the root helper is installed;
// the staged folder and the demo keep running the installer themselves.
bool IsPackagedRavelo();

// Opens the file at the absolute `path` (a regular file, not through a link), verifies what it
// holds against the release key of Ravelo's program folder, then starts pkexec with the root
// helper and that open file as its standard input (argument "-"), without a shell and without
// waiting. The pkexec process id, or the negated InstallResult when nothing was started
// (kInstallUnreadable, kInstallNotSigned, kInstallCannotStart).
pid_t StartPackagedInstall(const std::string& path);

// Does not block: true once `pid` has ended, with its exit status (an InstallResult) in `result`.
bool PackagedInstallFinished(pid_t pid, int& result);

// Ravelo's words for a result other than kInstallOk.
std::u16string_view PackagedInstallFailureText(int result);

// After a successful install: the installed client, asked to take the running one's place.
bool StartInstalledClient();
