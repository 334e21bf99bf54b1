#include "tools/nexlo/Seed.h"

#include <cstring>
#include <filesystem>

#include "base/cmdline/Options.h"
#include "engine/src/runtime/UpdateEngine.h"
#include "engine/src/store/AtomicFile.h"
#include "engine/src/store/FileStore.h"
#include "engine/src/wire/FixedText.h"
#include "tools/nexlo/Folders.h"

namespace nexlo::tool {
namespace {

// One byte of the field is kept for the ending null. The error text below spells out 19, so it
// must change together with the field's size.
constexpr std::size_t kMaxVersionLength = sizeof(UpConfigRecord::appVersion) - 1;

}  // namespace

int SeedRelease(const std::string& dataFolder, const std::string& programFolder,
                const SeedOptions& seed, SeedResult& result, std::string& error) {
    for (const std::string* version : {&seed.appVersion, &seed.iniVersion}) {
        if (version->size() > kMaxVersionLength || !IsSafeVersionText(*version)) {
            error = "version \"" + *version +
                    "\" cannot be used: give 1 to 19 characters without '/', '\\' or \"..\"";
            return kSeedBadVersion;
        }
    }
    for (const std::string* file : {&seed.appFile, &seed.iniFile}) {
        const std::string problem = cmdline::PathProblem(*file);
        if (!problem.empty()) {
            error = "file " + *file + ": " + problem;
            return kSeedBadFile;
        }
    }
    ToolFolders folders;
    if (!PrepareFolders(dataFolder, programFolder, folders, error))
        return kSeedBadFolder;
    const std::string& data = folders.data;

    FileStore store;
    store.setProgramFolder(folders.program);
    store.setDataFolder(data.back() == '/' ? data : data + "/");
    UpConfigRecord& record = store.record();
    record = UpConfigRecord{};
    // The engine keeps the system text stored in the record, so it is written as a start would.
    CopyFixedText(record.systemText, PlatformSystemText());
    CopyFixedText(record.appVersion, seed.appVersion);
    CopyFixedText(record.iniVersion, seed.iniVersion);
    result.appPath = store.filePath(kKindApplication, seed.appVersion);
    result.iniPath = store.filePath(kKindConfiguration, seed.iniVersion);
    CopyFixedText(record.appPath, result.appPath);
    CopyFixedText(record.iniPath, result.iniPath);
    if (!CopyFileAtomically(seed.appFile, result.appPath) ||
        !CopyFileAtomically(seed.iniFile, result.iniPath)) {
        error = "cannot write the release into " + data + " (check its permissions and space)";
        return kSeedWriteFailed;
    }
    record.appSize = hashFile(result.appPath, record.appDigest);
    record.iniSize = hashFile(result.iniPath, record.iniDigest);
    if (record.appSize < 0 || record.iniSize < 0) {
        error = "cannot read the release back from " + data;
        return kSeedWriteFailed;
    }
    result.recordPath = store.programFolder() + "/" + kUpConfigFileName;
    if (!store.saveRecord()) {
        error = "cannot write " + result.recordPath;
        return kSeedWriteFailed;
    }
    result.appSize = record.appSize;
    result.iniSize = record.iniSize;
    result.appDigestHex = DigestToHex(record.appDigest);
    result.iniDigestHex = DigestToHex(record.iniDigest);
    return kSeedOk;
}

}  // namespace nexlo::tool
