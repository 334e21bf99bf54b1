// Starting the downloaded installer. This is the only place where Ravelo runs code it did not
// ship with: the file runs only when it carries the publisher's signature (the public key
// "release-key.pub" in Ravelo's program folder). User-interface thread (the refusal is a
// message box).
#pragma once

#include <sys/types.h>

#include <string>

#include "ui/core/Types.h"

// Verifies the signed file at the absolute `path` (a regular file, not through a link), writes
// the verified installer (without its signature trailer) to a private folder where programs can
// run (the runtime folder, the temporary folders, the cache; a folder mounted noexec or where the
// start is refused is passed over) and starts that copy directly (posix_spawn, no shell,
// argv[0] = the copy, no further arguments) without waiting for it. A watcher process removes
// the copy and its folder once the installer has ended. A file that does not verify shows
// "升级包的签名校验失败，未运行升级程序。" and runs nothing; when no folder lets the installer
// start, "无法启动升级程序：没有可以运行程序的临时文件夹。" says so. False when the path is not
// absolute, the signature does not verify or the start fails; `pid` receives the watcher's id,
// which ends with the installer's exit status. The messages lie over `owner` (the prompt that
// ran it) when it is given.
bool RunInstaller(const std::string& path, pid_t* pid = nullptr, ui::HWND owner = 0);
