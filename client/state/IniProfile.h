// The system's own INI profile functions: the reader and writer behind every settings and
// configuration file, with the profile semantics of the original platform.
//
// File format, as read: UTF-8 text (a leading byte-order mark is skipped), lines ended by LF, CR
// or CR LF. A line whose first non-blank character is "[" and that holds a later "]" opens a
// section; its name is the text between the "[" and the last "]", trimmed. Any other line
// belongs to the current section (lines before the first section belong to none); its key is
// the trimmed text before the first "=", its value the trimmed text after it. A line without
// "=" is a key without a value, a line starting with ";" a comment. Section and key names match
// without regard to ASCII case; the first section of a name, and within it the first key of a
// name, wins. A value enclosed in a matching pair of double or single quotes loses them, and a
// value ends at its first NUL byte.
//
// Plain functions without state; safe on any thread (files are not locked).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ini {

// Files larger than this are treated as unreadable (and are never rewritten).
inline constexpr std::size_t kMaxFileBytes = 64u * 1024u * 1024u;

// The value of [section] key in `content` (UTF-8 bytes), or nullopt when the section or key is
// missing or the key has no "=". An empty value is returned as an empty string.
std::optional<std::string> FindValue(std::string_view content, std::u16string_view section,
                                     std::u16string_view key);

// True when the three texts can be written into a file without changing its structure: no
// CR, LF or NUL anywhere, a non-empty section without "]" and a non-empty key without "=" that
// does not begin with "[" or ";", and no surrounding blanks on names.
bool IsWritable(std::u16string_view section, std::u16string_view key, std::u16string_view value);

// `content` with [section] key set to `value`: the existing line of the key is replaced, or a
// line is added at the end of the section, or the section is appended. Every other line stays
// byte for byte. nullopt when !IsWritable(section, key, value).
std::optional<std::string> SetValue(std::string_view content, std::u16string_view section,
                                    std::u16string_view key, std::u16string_view value);

// Reads the whole file at `path` (UTF-16 path, "/" separators) without blocking. nullopt when it
// is missing, not a regular file, unreadable or larger than kMaxFileBytes, or a symbolic link
// unless `followLinks` (a data folder's files are read with false: other users can plant links
// there); one line on stderr says why when something was there.
std::optional<std::string> ReadFileBytes(std::u16string_view path, bool followLinks = true);

// Replaces the file at `path` by `content` atomically: a temporary file in the same folder,
// written and flushed to the disk, then renamed over the target, so a crash leaves the old or
// the new file, never a part. An existing file keeps its permission bits. False on failure,
// the target untouched.
bool ReplaceFileAtomically(std::u16string_view path, std::string_view content);

// Test hook: called after each step of ReplaceFileAtomically that changes the disk (written,
// flushed, renamed, folder flushed), so a test can stop the process between any two. Null
// unless a test sets it.
using DiskStepHook = void (*)(const char* step);
void SetDiskStepHook(DiskStepHook hook);

// The profile read: the whole value of [section] key of the file, converted to UTF-16;
// nullopt when the file, section or key is missing.
std::optional<std::u16string> ReadProfileString(std::u16string_view path,
                                                std::u16string_view section,
                                                std::u16string_view key, bool followLinks = true);

// The profile write: sets [section] key := value in the file, creating the file (not its
// folder) when it is missing. False when the names or value are not writable (IsWritable),
// the existing file cannot be read (as ReadFileBytes with `followLinks`), or the file cannot be
// replaced.
bool WriteProfileString(std::u16string_view path, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value,
                        bool followLinks = true);

}  // namespace ini
