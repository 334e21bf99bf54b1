// Starting the downloaded installer. This is the only place where Ravelo runs code it did not
// ship with: any check of the installer's origin belongs here, before the start. Any thread.
#pragma once

#include <sys/types.h>

#include <string>

// Starts the program file at the absolute `path` directly (posix_spawn, no shell, argv[0] =
// path, no further arguments) and does not wait for it. False when the path is not absolute or
// the start fails; `pid` receives the child's id when given.
bool RunInstaller(const std::string& path, pid_t* pid = nullptr);
