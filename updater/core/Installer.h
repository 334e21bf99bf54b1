// Starting the downloaded installer. This is the only place where Ravelo runs code it did not
// ship with: the file runs only when it carries the publisher's signature (the public key
// "release-key.pub" in Ravelo's program folder). User-interface thread (the refusal is a
// message box).
#pragma once

#include <sys/types.h>

#include <string>

// Verifies the signed file at the absolute `path`, writes the verified installer (without its
// signature trailer) to a private temporary folder and starts that copy directly (posix_spawn,
// no shell, argv[0] = the copy, no further arguments) without waiting for it. A file that does
// not verify shows "升级包的签名校验失败，未运行升级程序。" and runs nothing. False when the path
// is not absolute, the signature does not verify or the start fails; `pid` receives the child's
// id when given.
bool RunInstaller(const std::string& path, pid_t* pid = nullptr);
