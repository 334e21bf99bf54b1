// The data and program folders nexlo is given: made when missing, but only the folder named,
// never its parents, so nexlo writes nowhere it was not told.
#pragma once

#include <string>

namespace nexlo::tool {

struct ToolFolders {
    std::string data;     // absolute, normalised
    std::string program;  // the data folder when no program folder was given
};

// True when both folders exist (made now if their parent does); false with `error` one line
// saying which folder cannot be used and why.
bool PrepareFolders(const std::string& dataFolder, const std::string& programFolder,
                    ToolFolders& folders, std::string& error);

}  // namespace nexlo::tool
