#include "server/src/ReleaseCatalogue.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/cmdline/Options.h"
#include "engine/src/store/FileStore.h"

namespace nexlo::server {
namespace {

// The carriage return counts as a blank, so a file with CRLF line ends parses like one with plain
// line feeds: "app = a.bin\r" gives the value "a.bin".
std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The space itself (0x20) is refused too, so "1.0 beta" does not pass. The cast to unsigned keeps
// bytes from 0x80 up from comparing as negative numbers.
bool IsPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
    });
}

int LoadFile(const std::string& folder, const std::string& name, const std::string& version,
             ReleaseFile& file, std::string& error) {
    file.path = folder + "/" + name;
    file.version = version;
    if (const std::string problem = cmdline::PathProblem(file.path); !problem.empty()) {
        error = "catalogue file " + file.path + ": " + problem + "; put it there or correct " +
                kReleaseFileName;
        return kCatalogueBadFile;
    }
    // The catalogue is the operator's folder: a release file may be a link to where it is kept.
    int size = hashFile(file.path, file.digest, true, &file.partDigests);
    if (size < 0) {
        error = "catalogue file " + file.path + (size == -1 ? " cannot be read" : " is too large") +
                "; check its permissions and size (at most 1 GiB)";
        return kCatalogueBadFile;
    }
    file.size = size;
    file.digestHex = DigestToHex(file.digest);
    return kCatalogueOk;
}

}  // namespace

bool IsUsableVersion(std::string_view version) {
    return !version.empty() && version.size() <= kMaxVersionLength && IsPrintable(version) &&
           IsSafeVersionText(version);
}

// A zero byte is refused because a path handed to the system as a C string would end there and
// name another file. Spaces inside the name are allowed.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// `spec` is reset first and filled as lines are accepted, so after a failure it may be partly
// filled and must not be used.
int ParseReleaseFile(std::string_view text, ReleaseEntry& spec, std::string& error) {
    spec = ReleaseEntry{};
    if (text.size() > kMaxReleaseEntrySize) {
        error = "is larger than 4096 bytes";
        return kCatalogueBadRelease;
    }
    struct Key {
        const char* name;
        std::string* value;
        bool isVersion;
    };
    const Key keys[] = {{"app", &spec.appFile, false},
                        {"app-version", &spec.appVersion, true},
                        {"ini", &spec.iniFile, false},
                        {"ini-version", &spec.iniVersion, true}};
    // Kept apart from the values so that a repeated key is caught and a missing one can be named
    // at the end.
    bool seen[std::size(keys)] = {};
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // The rest of the text is cut off before the line is examined, so each `continue` below
        // moves on to the next line. Without a final line feed the rest becomes empty and the loop
        // ends.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        // Comments are recognised only at the start of a line: "app = a#1.bin" names the file
        // "a#1.bin".
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line == "[release]")
            continue;
        // The first equals sign splits the line, so a value may contain more of them: "app = a=b"
        // gives "a=b".
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = where + "expected \"key = value\"";
            return kCatalogueBadRelease;
        }
        std::string_view name = Trim(line.substr(0, equals));
        std::string_view value = Trim(line.substr(equals + 1));
        std::size_t index = 0;
        while (index < std::size(keys) && name != keys[index].name)
            ++index;
        if (index == std::size(keys)) {
            error = where + "unknown key \"" + std::string(name.substr(0, 40)) +
                    "\" (the keys are app, app-version, ini, ini-version)";
            return kCatalogueBadRelease;
        }
        if (seen[index]) {
            error = where + keys[index].name + " is given twice";
            return kCatalogueBadRelease;
        }
        // An empty value fails both checks, so a key that was seen always has a value.
        const bool usable = keys[index].isVersion ? IsUsableVersion(value) : IsPlainFileName(value);
        if (!usable) {
            error = where + keys[index].name +
                    (keys[index].isVersion
                         ? " must be 1 to 19 printable characters without '/', '\\' or \"..\""
                         : " must be a file name inside the application's folder");
            return kCatalogueBadRelease;
        }
        seen[index] = true;
        *keys[index].value = std::string(value);
    }
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (!seen[i]) {
            error = std::string(keys[i].name) + " is missing";
            return kCatalogueBadRelease;
        }
    }
    return kCatalogueOk;
}

int LoadCatalogue(const std::string& folder, std::vector<Release>& releases, std::string& error) {
    releases.clear();
    namespace fs = std::filesystem;
    std::error_code ec;
    if (const std::string problem = cmdline::PathProblem(folder, true); !problem.empty()) {
        error = "catalogue folder " + folder + ": " + problem +
                "; give a readable folder with --catalogue";
        return kCatalogueUnreadable;
    }
    std::vector<std::string> names;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !it->is_directory(ec))
            continue;
        names.push_back(std::move(name));
    }
    if (ec) {
        error = "catalogue folder " + folder + " cannot be read: " + ec.message();
        return kCatalogueUnreadable;
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        error = "catalogue folder " + folder + " holds no application; publish one as " + folder +
                "/<appname>/" + kReleaseFileName;
        return kCatalogueEmpty;
    }
    if (names.size() > kMaxApplications) {
        error = "catalogue folder " + folder + " holds more than " +
                std::to_string(kMaxApplications) + " applications";
        return kCatalogueTooLarge;
    }
    std::vector<Release> loaded;
    for (const std::string& name : names) {
        const std::string appFolder = folder + "/" + name;
        if (name.size() > kMaxAppNameLength || !std::all_of(name.begin(), name.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
            })) {
            error = "catalogue folder " + appFolder +
                    " is not a usable application name (1 to 99 characters, no control "
                    "characters); rename it";
            return kCatalogueBadName;
        }
        const std::string specPath = appFolder + "/" + kReleaseFileName;
        std::ifstream in(specPath, std::ios::binary);
        if (const std::string problem = cmdline::PathProblem(specPath); !problem.empty() || !in) {
            error = "catalogue file " + specPath + ": " +
                    (problem.empty() ? "cannot be read" : problem) +
                    "; every application folder needs one naming app, app-version, ini and "
                    "ini-version";
            return kCatalogueUnreadable;
        }
        std::string text;
        text.resize(kMaxReleaseEntrySize + 1);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        ReleaseEntry spec;
        std::string why;
        if (ParseReleaseFile(text, spec, why) != kCatalogueOk) {
            error = "catalogue file " + specPath + ": " + why;
            return kCatalogueBadRelease;
        }
        Release release;
        release.appName = name;
        release.appId = MakeAppId(name);
        release.appIdHex = DigestToHex(release.appId);
        int rc = LoadFile(appFolder, spec.appFile, spec.appVersion, release.app, error);
        if (rc == kCatalogueOk)
            rc = LoadFile(appFolder, spec.iniFile, spec.iniVersion, release.ini, error);
        if (rc != kCatalogueOk)
            return rc;
        loaded.push_back(std::move(release));
    }
    releases = std::move(loaded);
    return kCatalogueOk;
}

}  // namespace nexlo::server
