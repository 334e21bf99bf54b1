/*
 * Keeps one application file and one configuration file on disk, together with the upconfig.dat
 * record that names their versions. Starting up reads or seeds the record, replaces versions that
 * cannot be used, hashes the named files and loads them for serving. An update passes through
 * prepareDownload, which checks the offer and makes room, is filled through the resource that
 * download() returns, and ends in installDownload, which moves it into the local slot. The order
 * on disk is new file, record, removal of the old file; m_filesAwaitingRecord carries old files
 * across a failed record save until retryRecordSave succeeds.
 */
#include "engine/src/store/FileStore.h"

#include "engine/src/DebugLog.h"
#include "engine/src/store/AtomicFile.h"
#include "engine/src/wire/FixedText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace nexlo {
namespace {

constexpr const char* kAppSeedFile = "app.bmp";
constexpr const char* kIniSeedFile = "ini.jpg";
constexpr size_t kMaxVersionLength = sizeof(UpConfigRecord::appVersion) - 1;

// Reads up to `size` bytes; a short file fills only its length.
void ReadUpTo(int fd, void* into, size_t size) {
    auto* at = static_cast<uint8_t*>(into);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, at + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and a read error both end the loop, and the bytes not reached keep what the
        // buffer held before.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// Decides whether a version may be appended to App. or Ini. as part of a file name. 1.2.3 passes;
// an empty text, 1..2, a/b and texts with control characters do not. Bytes from 0x80 up pass, so
// UTF-8 text is accepted.
bool IsSafeVersionText(std::string_view version) {
    if (version.empty() || version.find("..") != std::string_view::npos)
        return false;
    for (char c : version) {
        // Where char is signed, a byte such as 0xE4 would be negative and fall below 0x20; as
        // unsigned it is 228 and passes.
        auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

FileStore::FileStore() = default;
FileStore::~FileStore() = default;

void FileStore::notify(int code, const char* path) {
    if (m_sink != nullptr)
        m_sink->post(code, path);
}

// No separator is added, so m_dataFolder must be empty or end with one: data/ and 1.2 give
// data/App.1.2. Any kind other than the application counts as configuration.
std::string FileStore::filePath(uint8_t kind, std::string_view version) const {
    std::string path = m_dataFolder;
    path += kind == kKindApplication ? "App." : "Ini.";
    path += version;
    return path;
}

void FileStore::deriveRecordPaths() {
    m_appPath = filePath(kKindApplication, m_record.appVersion);
    m_iniPath = filePath(kKindConfiguration, m_record.iniVersion);
    CopyFixedText(m_record.appPath, m_appPath);
    CopyFixedText(m_record.iniPath, m_iniPath);
}

// A stored version becomes part of a file name that is later deleted; one that could point
// outside the data folder is treated as no file at all.
void FileStore::replaceUnsafeStoredVersions() {
    for (char* version : {m_record.appVersion, m_record.iniVersion}) {
        if (version[0] != '\0' && !IsSafeVersionText(version)) {
            DebugLine("upconfig.dat 中的版本号不合法，按 %s 处理\n", kUnknownVersion);
            CopyFixedText(version, sizeof m_record.appVersion, kUnknownVersion);
        }
    }
}

void FileStore::removeStaleTemporaries() {
    RemoveStaleTemporaries(m_programFolder);
    if (!m_dataFolder.empty())
        RemoveStaleTemporaries(m_dataFolder);
}

// The record names a version whose file is gone while another version's file is there (an
// earlier build removed the old file before saving the record): the greatest such version, in
// text order, becomes the record's, so a kill never leaves the store with neither.
bool FileStore::adoptRemainingFiles() {
    bool adopted = false;
    for (uint8_t kind : {kKindApplication, kKindConfiguration}) {
        char* version = kind == kKindApplication ? m_record.appVersion : m_record.iniVersion;
        if (version[0] != '\0' && IsRegularFile(filePath(kind, version)))
            continue;
        const std::string prefix = kind == kKindApplication ? "App." : "Ini.";
        std::string best;
        if (DIR* dir = ::opendir(m_dataFolder.empty() ? "." : m_dataFolder.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name.substr(0, prefix.size()) != prefix)
                    continue;
                // The tests look at the name alone until the last, which touches the disk. A
                // longer version is skipped because it would not fit the record. Comparison is by
                // characters, so 1.9 wins over 1.10.
                const std::string_view candidate = name.substr(prefix.size());
                // The seed's version stands for no file at all; it is never adopted.
                if (candidate.size() > kMaxVersionLength || !IsSafeVersionText(candidate) ||
                    candidate == kUnknownVersion ||
                    candidate.find(".tmp-") != std::string_view::npos ||
                    candidate <= std::string_view(best) ||
                    !IsRegularFile(filePath(kind, candidate)))
                    continue;
                // Copied into a string, because candidate points into the directory entry, which
                // the next readdir may overwrite.
                best = candidate;
            }
            ::closedir(dir);
        }
        if (best.empty() || best == version)
            continue;
        DebugLine("记录的文件 %s%s 不存在，改用 %s%s\n", prefix.c_str(), version, prefix.c_str(),
                  best.c_str());
        CopyFixedText(version, sizeof m_record.appVersion, best);
        adopted = true;
    }
    return adopted;
}

void FileStore::seedRecord() {
    CopyFixedText(m_record.appPath, kAppSeedFile);
    CopyFixedText(m_record.appVersion, kUnknownVersion);
    CopyFixedText(m_record.iniPath, kIniSeedFile);
    CopyFixedText(m_record.iniVersion, kUnknownVersion);
    // The paths name the seeds themselves, so hashRecordFiles measures those, while loadLocalFiles
    // opens the copies made below under kUnknownVersion.
    m_appPath = kAppSeedFile;
    m_iniPath = kIniSeedFile;
    // A missing seed only leaves its copy absent.
    CopyFileAtomically(kAppSeedFile, filePath(kKindApplication, kUnknownVersion));
    CopyFileAtomically(kIniSeedFile, filePath(kKindConfiguration, kUnknownVersion));
}

void FileStore::hashRecordFiles() {
    m_record.appSize = hashFile(m_appPath, m_record.appDigest);
    m_record.iniSize = hashFile(m_iniPath, m_record.iniDigest);
}

void FileStore::loadRecord() {
    // Cleared first, so a record file shorter than the structure leaves zeros in the fields it
    // does not reach.
    m_record = UpConfigRecord{};
    forgetUnsavedRecord();
    removeStaleTemporaries();
    std::string path = m_programFolder + "/" + kUpConfigFileName;
    int fd = OpenRegularFile(path, O_RDWR);
    if (fd >= 0) {
        ReadUpTo(fd, &m_record, sizeof m_record);
        ::close(fd);
        // Texts read from disk may lack a terminator, so this comes before anything reads them as
        // C strings.
        TerminateRecordTexts(m_record);
        replaceUnsafeStoredVersions();
        adoptRemainingFiles();
        deriveRecordPaths();
        m_record.appId = MakeAppId(m_record.appName);
        m_record.appDigest = {};
        m_record.iniDigest = {};
    } else {
        notify(kNotifyRecordSeeded, nullptr);
        seedRecord();
        m_record.appId = MakeAppId(m_record.appName);
    }
    hashRecordFiles();
}

void FileStore::forgetUnsavedRecord() {
    // What is read from upconfig.dat is what it holds; the files it names are kept.
    m_recordUnsaved = false;
    m_filesAwaitingRecord.clear();
}

void FileStore::setSystemText(std::string_view text) {
    CopyFixedText(m_record.systemText, text);
}

// Prepares the store for a run: settles the record, then loads the files it names. Unlike
// loadRecord it takes the application's name from the caller, writes the record back when it was
// seeded or a remaining file was adopted, and fills the local slots.
void FileStore::loadAtStart(std::string_view appName) {
    forgetUnsavedRecord();
    removeStaleTemporaries();
    std::string path = m_programFolder + "/" + kUpConfigFileName;
    int fd = OpenRegularFile(path, O_RDONLY);
    if (fd >= 0) {
        ReadUpTo(fd, &m_record, sizeof m_record);
        ::close(fd);
        TerminateRecordTexts(m_record);
        // Set before MakeAppId below, since the id is computed from this name and not taken from
        // the file.
        CopyFixedText(m_record.appName, appName);
        replaceUnsafeStoredVersions();
        const bool adopted = adoptRemainingFiles();
        deriveRecordPaths();
        m_record.appId = MakeAppId(m_record.appName);
        m_record.appDigest = {};
        m_record.iniDigest = {};
        hashRecordFiles();
        if (adopted)
            saveRecord();
    } else {
        notify(kNotifyRecordSeeded, nullptr);
        CopyFixedText(m_record.appName, appName);
        seedRecord();
        m_record.appId = MakeAppId(m_record.appName);
        hashRecordFiles();
        saveRecord();
    }
    // Comes last because it needs settled versions; what it resets for a missing file stays in
    // memory, since the save is already behind it.
    loadLocalFiles();
}

void FileStore::loadLocalFiles() {
    struct Slot {
        uint8_t kind;
        char* version;
        Sha1Digest* digest;
        std::unique_ptr<FileResource>* resource;
    };
    for (const Slot& slot :
         {Slot{kKindApplication, m_record.appVersion, &m_record.appDigest, &m_localApp},
          Slot{kKindConfiguration, m_record.iniVersion, &m_record.iniDigest, &m_localIni}}) {
        std::string path = filePath(slot.kind, slot.version);
        auto resource = std::make_unique<FileResource>();
        if (IsRegularFile(path) && resource->load(path)) {
            resource->setKind(slot.kind);
            *slot.resource = std::move(resource);
            continue;
        }
        // Missing (or unreadable): the next offer downloads it again.
        slot.resource->reset();
        CopyFixedText(slot.version, sizeof m_record.appVersion, kUnknownVersion);
        *slot.digest = {};
    }
}

bool FileStore::saveRecord() {
    std::string path = m_programFolder + "/" + kUpConfigFileName;
    if (WriteFileAtomically(path, &m_record, sizeof m_record)) {
        m_recordUnsaved = false;
        return true;
    }
    // One notice per run of failures: the flag is raised by the first and lowered by a successful
    // save or a reload, so retries stay quiet.
    if (!m_recordUnsaved)
        notify(kNotifyRecordNotSaved, nullptr);
    m_recordUnsaved = true;
    return false;
}

bool FileStore::retryRecordSave() {
    if (!saveRecord())
        return false;
    for (const std::string& path : std::exchange(m_filesAwaitingRecord, {})) {
        // The record may have returned to a listed file: 1 replaced by 2 and then 2 by 1 while the
        // first save failed lists App.1 and App.2, and App.1, named again, must stay.
        if (path != filePath(kKindApplication, m_record.appVersion) &&
            path != filePath(kKindConfiguration, m_record.iniVersion))
            RemoveFileDurably(path);
    }
    return true;
}

const char* FileStore::versionForHost(int kind) const {
    // Checked as int before the cast below, where 256 would turn into 0 and pass for the
    // application.
    if (kind != kKindApplication && kind != kKindConfiguration)
        return nullptr;
    const char* version = kind == kKindApplication ? m_record.appVersion : m_record.iniVersion;
    if (version[0] == '\0' || !IsRegularFile(filePath(static_cast<uint8_t>(kind), version)))
        return nullptr;
    return version;
}

// Refusals come before any download or pending record is replaced, so a bad offer leaves a running
// download untouched. Kind, version, size and digest are checked first, and memory for the file is
// claimed only once they pass.
int FileStore::prepareDownload(const DownloadOffer& offer) {
    if (offer.kind != kKindApplication && offer.kind != kKindConfiguration)
        return kStoreBadKind;
    // Cut first and checked afterwards, so the text that was checked is the one used in the record
    // and in the file name.
    std::string_view version = std::string_view(offer.version).substr(0, kMaxVersionLength);
    if (!IsSafeVersionText(version)) {
        DebugLine("升级包的版本号不能作为文件名，拒绝下载\n");
        return kStoreBadVersion;
    }
    if (offer.size < 0 || offer.size > FileResource::kMaxSize) {
        DebugLine("升级包大小不合法，拒绝下载：%d\n", offer.size);
        return kStoreBadSize;
    }
    Sha1Digest digest{};
    if (!DigestFromHex(offer.digestHex, digest)) {
        DebugLine("升级包的摘要不合法，拒绝下载\n");
        return kStoreBadDigest;
    }
    auto resource = std::make_unique<FileResource>();
    if (!resource->allocate(offer.size)) {
        DebugLine("升级包所需内存无法分配，拒绝下载：%d\n", offer.size);
        notify(kNotifyNoMemory, nullptr);
        return kStoreNoMemory;
    }
    resource->setKind(offer.kind);
    resource->digest = digest;
    resource->version = std::string(version);

    auto pending = std::make_unique<UpConfigRecord>();
    pending->appId = offer.identifier;
    if (offer.kind == kKindApplication) {
        CopyFixedText(pending->appVersion, version);
        pending->appDigest = digest;
        pending->appSize = offer.size;
        resource->identifier = offer.identifier;
        m_downloadApp = std::move(resource);
        // Attached after the move, because the download replaced there detaches on destruction and
        // sets the same total to -1; the other order would show the new one as ended.
        m_downloadApp->reportProgressTo(&m_progress[kKindApplication]);
    } else {
        CopyFixedText(pending->iniVersion, version);
        pending->iniDigest = digest;
        pending->iniSize = offer.size;
        m_downloadIni = std::move(resource);
        m_downloadIni->reportProgressTo(&m_progress[kKindConfiguration]);
    }
    m_pending = std::move(pending);
    return kStoreOk;
}

int FileStore::installDownload(uint8_t kind) {
    if (kind != kKindApplication && kind != kKindConfiguration)
        return kStoreBadKind;
    const bool app = kind == kKindApplication;
    std::unique_ptr<FileResource>& slot = app ? m_downloadApp : m_downloadIni;
    if (!slot)
        return kStoreNoDownload;
    if (!m_pending) {
        slot.reset();
        return kStoreNoDownload;
    }
    const UpConfigRecord& pending = *m_pending;
    std::span<const uint8_t> contents = slot->contents();
    // The whole file is hashed even when parts of it were verified, since a part without a digest
    // was not compared with anything.
    if (Sha1(contents.data(), contents.size()) != (app ? pending.appDigest : pending.iniDigest)) {
        DebugLine(app ? "下载的应用升级包内容不正确\n" : "下载的配置升级包内容不正确\n");
        slot.reset();
        return kStoreDigestMismatch;
    }

    // Crash safety: the new file is on disk, then the record that names it, and only then does
    // the old file go; a kill at any step leaves the old or the new version with its record.
    const char* newVersion = app ? pending.appVersion : pending.iniVersion;
    std::string newPath = filePath(kind, newVersion);
    char* notifyPath = app ? m_appNotifyPath : m_iniNotifyPath;
    std::snprintf(notifyPath, kPathBufferSize, "%s", newPath.c_str());
    if (!slot->save(newPath)) {
        // Kept: what was received and verified is written later, not fetched again.
        DebugLine("写入升级包失败：%s\n", newPath.c_str());
        notify(kNotifyFileNotSaved, notifyPath);
        return kStoreWriteFailed;
    }
    const char* oldVersion = app ? m_record.appVersion : m_record.iniVersion;
    // Built before the record is overwritten, because oldVersion points into it. With no old
    // version it equals newPath, and nothing is queued for removal.
    const std::string oldPath = oldVersion[0] != '\0' ? filePath(kind, oldVersion) : newPath;

    if (app) {
        std::memcpy(m_record.appPath, pending.appPath, sizeof m_record.appPath);
        m_record.appSize = pending.appSize;
        m_record.appDigest = pending.appDigest;
        m_record.appId = pending.appId;
        std::memcpy(m_record.appVersion, pending.appVersion, sizeof m_record.appVersion);
    } else {
        std::memcpy(m_record.iniPath, pending.iniPath, sizeof m_record.iniPath);
        m_record.iniSize = pending.iniSize;
        m_record.iniDigest = pending.iniDigest;
        std::memcpy(m_record.iniVersion, pending.iniVersion, sizeof m_record.iniVersion);
    }
    // A record that could not be saved still names the old file, which therefore stays until
    // the record is saved.
    if (oldPath != newPath)
        m_filesAwaitingRecord.push_back(oldPath);
    // A failed save does not fail the installation: the new file is on disk and in memory, and a
    // later retryRecordSave can finish the job.
    retryRecordSave();

    // The download now serves uploads.
    slot->reportProgressTo(nullptr);
    (app ? m_localApp : m_localIni) = std::move(slot);

    notify(app ? kNotifyAppInstalled : kNotifyIniInstalled, notifyPath);
    return kStoreOk;
}

// Dropping the resource also ends its published progress through its destructor. The pending
// record stays, but without a download installDownload answers kStoreNoDownload.
void FileStore::abandonDownload(uint8_t kind) {
    if (kind == kKindApplication)
        m_downloadApp.reset();
    else if (kind == kKindConfiguration)
        m_downloadIni.reset();
}

void FileStore::releaseFiles() {
    m_localApp.reset();
    m_localIni.reset();
    m_downloadApp.reset();
    m_downloadIni.reset();
    m_pending.reset();
}

// The store keeps ownership: the pointer ends with the next install of that kind, a reload or
// releaseFiles.
FileResource* FileStore::localFile(uint8_t kind) const {
    if (kind == kKindApplication)
        return m_localApp.get();
    if (kind == kKindConfiguration)
        return m_localIni.get();
    return nullptr;
}

// Null before prepareDownload and after the download was dropped or installed; on install the same
// object lives on as localFile.
FileResource* FileStore::download(uint8_t kind) const {
    if (kind == kKindApplication)
        return m_downloadApp.get();
    if (kind == kKindConfiguration)
        return m_downloadIni.get();
    return nullptr;
}

const char* FileStore::notificationPath(uint8_t kind) const {
    return kind == kKindApplication ? m_appNotifyPath : m_iniNotifyPath;
}

}  // namespace nexlo
