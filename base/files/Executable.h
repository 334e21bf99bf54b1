// The running program's own file, read from /proc/self/exe: the program folder that holds the
// engine library, the skins and the updater, and the name a program marks its instance with.
// Any thread.
#pragma once

#include <string>

// The program's file with its full path; empty when /proc/self/exe cannot be read.
std::string ExecutablePath();

// The folder of ExecutablePath(), without a trailing "/" ("/" for the root folder); empty when
// the path is unknown.
std::string ExecutableFolder();

// The program's file name without its extension (what follows the last dot, unless the name
// starts with it): "Zelvo" for ".../Zelvo.exe". Empty when the path is unknown.
std::string ExecutableStem();
