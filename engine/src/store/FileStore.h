// The engine's files: the current `UpConfigRecord`, its loading, seeding and saving, the four
// resource slots (local application, local configuration, application download, configuration
// download), the pending record of a download, and verification and installation.
//
// Threads: loadRecord() runs on the host's thread (library load, Nexlo_SetPath) while the engine
// is stopped; everything else belongs to `WorkerThread` while the engine runs. versionForHost()
// reads the record without a lock: version texts are only replaced in place.
#pragma once

#include "engine/src/store/FileResource.h"
#include "engine/src/store/Sha1.h"
#include "engine/src/store/UpConfigRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nexlo {

// Result codes of the store (0 success).
inline constexpr int kStoreOk = 0;
inline constexpr int kStoreNoDownload = -1;      // no download of that kind is held
inline constexpr int kStoreBadKind = -2;         // kind other than 0 or 1
inline constexpr int kStoreBadVersion = -3;      // offered version cannot name a file
inline constexpr int kStoreBadSize = -4;         // offered size negative or above the bound
inline constexpr int kStoreBadDigest = -5;       // offered digest is not 40 hex characters
inline constexpr int kStoreDigestMismatch = -6;  // downloaded contents fail verification
inline constexpr int kStoreWriteFailed = -7;     // the verified file could not be written
inline constexpr int kStoreNoMemory = -8;        // no memory for a download of the offered size

// Host notification codes the store posts.
inline constexpr int kNotifyAppInstalled = 200;
inline constexpr int kNotifyIniInstalled = 201;
inline constexpr int kNotifyRecordNotSaved = 250;
inline constexpr int kNotifyRecordSeeded = 251;
inline constexpr int kNotifyFileNotSaved = 252;  // a verified download could not be written
inline constexpr int kNotifyNoMemory = 253;      // a download does not fit in memory

// Where the store's host notifications go; the engine connects it to the host window. post() may
// be called on the host's thread (loading) or on `WorkerThread` (installing).
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    // `path` is the engine's notification path buffer for 200, 201 and 252, null otherwise.
    virtual void post(int code, const char* path) = 0;
};

// The fields of an update offer that a download is prepared from.
struct DownloadOffer {
    uint8_t kind = kKindApplication;
    Sha1Digest identifier = {};  // the offer's identifier
    std::string version;         // from the network: at most 19 characters are kept
    std::string digestHex;       // 40 hexadecimal characters
    int32_t size = 0;
};

// True for a version text that may form part of a file name: not empty, no path separator, no
// "..", no control character.
bool IsSafeVersionText(std::string_view version);

class FileStore {
public:
    static constexpr size_t kPathBufferSize = 512;

    FileStore();
    ~FileStore();
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    // Folders: the program folder holds upconfig.dat (no trailing '/'); the data folder holds the
    // versioned files and ends with '/'. Seed files are looked up in the current directory.
    void setProgramFolder(std::string folder) { m_programFolder = std::move(folder); }
    void setDataFolder(std::string folder) { m_dataFolder = std::move(folder); }
    const std::string& programFolder() const { return m_programFolder; }
    const std::string& dataFolder() const { return m_dataFolder; }

    // A null sink is allowed (nothing is posted).
    void setNotificationSink(NotificationSink* sink) { m_sink = sink; }

    // Both loads first remove the temporaries of dead writers from both folders, and take the
    // greatest version left in the data folder when the record's file of a kind is gone.
    // Loading at library load and in Nexlo_SetPath: zero the record, read upconfig.dat (opened for
    // reading and writing) or seed it (251), then hash both files.
    void loadRecord();
    // Nexlo_Init step 5: written before loadAtStart(), which keeps a stored system text instead.
    void setSystemText(std::string_view text);
    // Loading at Nexlo_Init: read upconfig.dat over the record, or seed and save it (251, 250);
    // then load the local files that exist and mark missing ones as version "0.0.0.0".
    void loadAtStart(std::string_view appName);
    // Writes the record to upconfig.dat completely or not at all; posts 250 on the first
    // failure after a success (a retry that fails again is not said twice).
    bool saveRecord();
    // True while the record in memory is newer than upconfig.dat.
    bool recordUnsaved() const { return m_recordUnsaved; }
    // Saves the record again; once it is saved, the files it no longer names are removed.
    bool retryRecordSave();

    // Nexlo_GetVer: the record's version text for kind 0 or 1 when it is not empty and the file
    // of that version exists in the data folder, else null. Valid while the store lives.
    const char* versionForHost(int kind) const;
    // Data folder + "App." or "Ini." + version.
    std::string filePath(uint8_t kind, std::string_view version) const;

    // Builds the pending record and the download resource of the offer's kind (replacing any
    // download of that kind). Refused, with a debug line and nothing changed, for an unusable kind,
    // version, size or digest, and with 253 as well when its buffer cannot be had (kStoreNoMemory).
    int prepareDownload(const DownloadOffer& offer);
    // Installs the download of `kind`: verifies it, writes it under its versioned name, updates
    // and saves the record, then removes the old file (kept until the record is saved) and posts
    // 200/201. A download that fails verification is discarded; one that cannot be written posts
    // 252 and stays, verified, for a later call. Either leaves the old file and record as they
    // were. Returns kStoreOk or the failure.
    // An installed download becomes the local file of its kind; the previous local FileResource
    // is freed, so nothing may keep a pointer to it.
    int installDownload(uint8_t kind);
    // Discards the download of `kind` and clears its slot (every transfer failed).
    void abandonDownload(uint8_t kind);
    // Engine stop: discards all four resources and the pending record.
    void releaseFiles();

    UpConfigRecord& record() { return m_record; }
    const UpConfigRecord& record() const { return m_record; }
    // Null when absent.
    const UpConfigRecord* pendingRecord() const { return m_pending.get(); }
    FileResource* localFile(uint8_t kind) const;
    FileResource* download(uint8_t kind) const;
    // The running download of `kind` (kKindApplication or kKindConfiguration) as far as it has
    // come; readable from any thread.
    const DownloadProgress& progress(uint8_t kind) const { return m_progress[kind & 1]; }
    // The full paths of the last installed application and configuration files (200 and 201).
    const char* notificationPath(uint8_t kind) const;

private:
    void notify(int code, const char* path);
    void deriveRecordPaths();
    void seedRecord();
    void hashRecordFiles();
    void replaceUnsafeStoredVersions();
    void removeStaleTemporaries();
    bool adoptRemainingFiles();
    void loadLocalFiles();
    void forgetUnsavedRecord();

    std::string m_programFolder;
    std::string m_dataFolder;
    // Full paths the record's path fields were derived from (the fields may be cut at 259 bytes).
    std::string m_appPath;
    std::string m_iniPath;
    UpConfigRecord m_record;
    std::unique_ptr<UpConfigRecord> m_pending;
    // Before the slots, so it outlives the download resources that report into it.
    DownloadProgress m_progress[2];
    std::unique_ptr<FileResource> m_localApp;
    std::unique_ptr<FileResource> m_localIni;
    std::unique_ptr<FileResource> m_downloadApp;
    std::unique_ptr<FileResource> m_downloadIni;
    char m_appNotifyPath[kPathBufferSize] = {};
    char m_iniNotifyPath[kPathBufferSize] = {};
    NotificationSink* m_sink = nullptr;
    // upconfig.dat is older than m_record, and the files it still names wait for it.
    bool m_recordUnsaved = false;
    std::vector<std::string> m_filesAwaitingRecord;
};

}  // namespace nexlo
