// The client's command line: the arguments as one text, and the one option it knows (exactly
// "1": started at logon, and the updater's "--replace"). Pure functions; usable from any thread.
#pragma once

#include <string>
#include <string_view>

// The command line as the classic framework hands it over: argv[1..] joined by single blanks,
// converted from UTF-8. The shell has already split the text at blanks, so a leading blank
// survives only as an empty first argument ({"", "1"} gives " 1") or inside a quoted argument
// (" 1" as one argument); both stay distinct from "1".
std::u16string JoinCommandLine(int argc, const char* const* argv);

// True when the command line is exactly "1" (case and blanks count).
bool IsAutoStartCommandLine(std::u16string_view commandLine);

// True when the command line is exactly "--replace": the updater starts a newly installed
// version so, and it takes the running instance's place instead of bringing it forward.
bool IsReplaceCommandLine(std::u16string_view commandLine);
