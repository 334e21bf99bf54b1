// File copies of the settings and the server configuration: whole-file, and never leaving a
// half-written target behind. Plain functions; safe on any thread.
#pragma once

#include <string_view>

// Copies the regular file `from` over `to` (replacing it atomically). False when `from` is not
// a readable regular file of at most ini::kMaxFileBytes (a symbolic link is not followed) or
// `to` cannot be written; `to` is then unchanged.
bool CopyFileReplacing(std::u16string_view from, std::u16string_view to);

// Copies the regular file `from` to `to` only when `to` does not exist; an existing `to` is
// never touched, even when it appears while the copy is under way. False when nothing was
// copied.
bool CopyFileIfAbsent(std::u16string_view from, std::u16string_view to);

// True when `path` names an existing regular file.
bool RegularFileExists(std::u16string_view path);
