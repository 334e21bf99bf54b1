#include "tools/nexlo/Folders.h"

#include <filesystem>
#include <system_error>

#include "base/cmdline/Options.h"

namespace nexlo::tool {

namespace {

namespace fs = std::filesystem;

std::string Normalised(const std::string& folder) {
    std::error_code ec;
    std::string path = fs::absolute(folder, ec).lexically_normal().string();
    // "dir/" normalises to "dir/"; the folder's own name is wanted.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool MakeFolder(const std::string& folder, std::string& error) {
    std::error_code ec;
    const fs::path parent = fs::path(folder).parent_path();
    if (!fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(parent, ec)) {
        error = "folder " + folder + " cannot be made: its parent " + parent.string() +
                " is not a folder (nexlo makes only the folder it is given)";
        return false;
    }
    fs::create_directory(folder, ec);
    const std::string problem = cmdline::PathProblem(folder, true);
    if (!problem.empty()) {
        error = "folder " + folder + " cannot be made: " + (ec ? ec.message() : problem);
        return false;
    }
    return true;
}

}  // namespace

bool PrepareFolders(const std::string& dataFolder, const std::string& programFolder,
                    ToolFolders& folders, std::string& error) {
    folders.data = Normalised(dataFolder);
    folders.program = programFolder.empty() ? folders.data : Normalised(programFolder);
    return MakeFolder(folders.data, error) && MakeFolder(folders.program, error);
}

}  // namespace nexlo::tool
