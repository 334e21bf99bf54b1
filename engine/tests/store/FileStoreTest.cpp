#include "engine/src/store/FileStore.h"

#include "engine/src/DebugLog.h"
#include "engine/src/store/AtomicFile.h"
#include "engine/tests/store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nexlo {
namespace {

namespace fs = std::filesystem;

// Collects the store's notifications in arrival order, so that a test can check both which codes
// came and that no further ones did.
class RecordingSink : public NotificationSink {
public:
    void post(int code, const char* path) override {
        // The path is copied into a string, so a later comparison doesn't depend on the pointer
        // the store passed. A null path becomes the text "<null>", because building a std::string
        // from a null pointer is undefined.
        posts.emplace_back(code, path ? path : "<null>");
    }
    std::vector<int> codes() const {
        std::vector<int> c;
        for (const auto& p : posts)
            c.push_back(p.first);
        return c;
    }
    std::vector<std::pair<int, std::string>> posts;
};

Sha1Digest Digest(std::string_view text) {
    return Sha1(text);
}

// A recognisable identifier, 0xA0, 0xA1, 0xA2 and so on. It differs from the digest of any
// application name used here, so a test can tell whether appId came from the offer or from the
// name.
Sha1Digest OfferId() {
    Sha1Digest id{};
    for (size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<uint8_t>(0xA0 + i);
    return id;
}

class StoreFileStore : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(program);
        fs::create_directories(data);
        fs::create_directories(cwd);
        inCwd.emplace(cwd);
        store.setProgramFolder(program);
        store.setDataFolder(data);
        store.setNotificationSink(&sink);
        SetDebugSink([this](std::string_view line) { debugLines.emplace_back(line); });
    }
    void TearDown() override {
        SetDebugSink({});
        inCwd.reset();
    }

    std::string upconfig() const { return program + "/upconfig.dat"; }

    // Builds a record whose digest (0x11 bytes), size (999) and path are deliberately wrong for
    // the files the tests create. If one of them shows up after a load, it was copied from disk
    // instead of being worked out again. The strcpy calls rely on short arguments: a version has
    // room for 19 characters and a terminator.
    static UpConfigRecord MakeRecord(const char* appVersion, const char* iniVersion) {
        UpConfigRecord r;
        std::strcpy(r.appName, "Stored");
        std::strcpy(r.systemText, "windows 2.5.1");
        std::strcpy(r.appVersion, appVersion);
        std::strcpy(r.iniVersion, iniVersion);
        std::strcpy(r.appPath, "/etc/passwd");  // derived data: never read back
        r.appDigest.fill(0x11);
        r.appSize = 999;
        return r;
    }
    void writeRecord(const UpConfigRecord& r) const {
        std::vector<uint8_t> bytes(sizeof r);
        std::memcpy(bytes.data(), &r, sizeof r);
        test::WriteBytes(upconfig(), bytes);
    }
    // Reads the record straight from disk, bypassing the store. The size check is an EXPECT
    // because a function that returns a value can't use ASSERT, so the copy is bounded by the
    // bytes really read and a short file can't cause a read past the end.
    UpConfigRecord readStoredRecord() const {
        std::vector<uint8_t> bytes = test::ReadBytes(upconfig());
        UpConfigRecord r;
        EXPECT_EQ(bytes.size(), sizeof r);
        std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
        return r;
    }

    // A running engine with application "1.0" and configuration "c1" installed.
    void startWithInstalledFiles() {
        test::WriteText(data + "App.1.0", "old application");
        test::WriteText(data + "Ini.c1", "old configuration");
        writeRecord(MakeRecord("1.0", "c1"));
        store.loadAtStart("Zelvo");
        ASSERT_NE(store.localFile(kKindApplication), nullptr);
        ASSERT_NE(store.localFile(kKindConfiguration), nullptr);
        // Start-up notifications are dropped here, so tests that follow see just what the install
        // itself posts. A failed ASSERT in this helper ends the helper, not the calling test.
        sink.posts.clear();
    }

    // Prepares an offer and fills the download with `contents`, piece by piece.
    void download(uint8_t kind, const std::string& version, const std::string& contents,
                  const std::string& offeredDigestOf) {
        DownloadOffer offer;
        offer.kind = kind;
        offer.identifier = OfferId();
        offer.version = version;
        offer.digestHex = DigestToHex(Digest(offeredDigestOf));
        offer.size = static_cast<int32_t>(contents.size());
        ASSERT_EQ(store.prepareDownload(offer), kStoreOk);
        FileResource* r = store.download(kind);
        ASSERT_NE(r, nullptr);
        for (int32_t n = 0; n < r->pieceCount(); ++n) {
            std::vector<uint8_t> piece(512, 0);
            for (size_t i = 0; i < 512 && n * 512 + i < contents.size(); ++i)
                piece[i] = contents[n * 512 + i];
            ASSERT_TRUE(r->writePiece(n / 64, n % 64, piece));
        }
    }

    test::TempDir root;
    std::string program = root.Path("program");
    std::string data = root.Path("data") + "/";
    std::string cwd = root.Path("cwd");
    std::optional<test::ScopedCurrentDir> inCwd;
    RecordingSink sink;
    std::vector<std::string> debugLines;
    FileStore store;
};

TEST_F(StoreFileStore, FirstStartSeedsFromTheCurrentDirectoryAndWritesTheRecord) {
    test::WriteText(cwd + "/app.bmp", "APP-SEED");
    test::WriteText(cwd + "/ini.jpg", "INI-SEED!");
    store.setSystemText("windows 2.6.1");
    store.loadAtStart("Zelvo");

    // A single code proves that the save succeeded too, since a failed one would add
    // kNotifyRecordNotSaved.
    EXPECT_EQ(sink.codes(), std::vector<int>{kNotifyRecordSeeded});
    EXPECT_EQ(test::ReadText(data + "App.0.0.0.0"), "APP-SEED");
    EXPECT_EQ(test::ReadText(data + "Ini.0.0.0.0"), "INI-SEED!");
    const UpConfigRecord& r = store.record();
    EXPECT_STREQ(r.appVersion, "0.0.0.0");
    EXPECT_STREQ(r.iniVersion, "0.0.0.0");
    EXPECT_STREQ(r.appName, "Zelvo");
    EXPECT_STREQ(r.systemText, "windows 2.6.1");
    EXPECT_STREQ(r.appPath, "app.bmp");
    EXPECT_STREQ(r.iniPath, "ini.jpg");
    EXPECT_EQ(r.appId, Digest("Zelvo"));
    EXPECT_EQ(r.appSize, 8);
    EXPECT_EQ(r.appDigest, Digest("APP-SEED"));
    EXPECT_EQ(r.iniSize, 9);
    EXPECT_EQ(r.iniDigest, Digest("INI-SEED!"));

    // The record is on disk byte for byte, at the stored offsets.
    std::vector<uint8_t> stored = test::ReadBytes(upconfig());
    // The record is a fixed 758-byte image, so changing the size or moving a field would make
    // existing files unreadable. The two offsets checked below pin the layout: appVersion starts
    // at 410 and appSize at 450, whose low byte is 8, the length of "APP-SEED".
    ASSERT_EQ(stored.size(), 758u);
    EXPECT_EQ(std::memcmp(stored.data(), &r, 758), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&stored[410])), "0.0.0.0");
    EXPECT_EQ(stored[450], 8);

    ASSERT_NE(store.localFile(kKindApplication), nullptr);
    EXPECT_EQ(store.localFile(kKindApplication)->kind(), kKindApplication);
    EXPECT_EQ(store.localFile(kKindConfiguration)->kind(), kKindConfiguration);
    EXPECT_STREQ(store.versionForHost(0), "0.0.0.0");
    // With a single entry in the folder, the save has left no temporary file beside the record.
    EXPECT_EQ(test::Entries(program), std::vector<std::string>{"upconfig.dat"});
}

// loadRecord seeds the data folder and the record in memory but writes no upconfig.dat, in
// contrast to loadAtStart. A missing seed is not an error: that kind gets size -1 and a zero
// digest, and the other kind is still seeded.
TEST_F(StoreFileStore, LibraryLoadSeedsWithoutSavingAndToleratesMissingSeeds) {
    test::WriteText(cwd + "/ini.jpg", "INI");
    store.loadRecord();

    EXPECT_EQ(sink.codes(), std::vector<int>{kNotifyRecordSeeded});
    EXPECT_FALSE(test::Exists(upconfig()));
    EXPECT_EQ(test::Entries(data), std::vector<std::string>{"Ini.0.0.0.0"});
    const UpConfigRecord& r = store.record();
    EXPECT_EQ(r.appSize, -1);
    EXPECT_EQ(r.appDigest, Sha1Digest{});
    EXPECT_EQ(r.iniSize, 3);
    EXPECT_EQ(r.appId, Digest(""));
    EXPECT_EQ(store.versionForHost(0), nullptr);  // no application file of that version
    EXPECT_STREQ(store.versionForHost(1), "0.0.0.0");
    // Kinds outside 0 and 1 give null, including negative ones, so the argument must be range
    // checked before it selects anything.
    EXPECT_EQ(store.versionForHost(2), nullptr);
    EXPECT_EQ(store.versionForHost(-1), nullptr);
}

TEST_F(StoreFileStore, SeedingReplacesAnEarlierCopy) {
    test::WriteText(cwd + "/app.bmp", "new seed");
    // The earlier copy is longer than the new seed on purpose. Overwriting without truncating
    // would leave its tail after "new seed" and fail the comparison.
    test::WriteText(data + "App.0.0.0.0", "a much older and longer seed copy");
    store.loadRecord();
    EXPECT_EQ(test::ReadText(data + "App.0.0.0.0"), "new seed");
}

// Versions and texts come from the stored record, while paths, digests, sizes and appId are
// rebuilt from the folder, the files and the name. The record on disk says size 999, for instance,
// and the 11 bytes of "application" give 11.
TEST_F(StoreFileStore, StoredRecordIsReadAndItsDerivedFieldsRebuilt) {
    test::WriteText(data + "App.1.2.3.4", "application");
    test::WriteText(data + "Ini.5", "configuration");
    writeRecord(MakeRecord("1.2.3.4", "5"));

    store.loadRecord();
    EXPECT_TRUE(sink.posts.empty());
    EXPECT_EQ(store.record().appPath, data + "App.1.2.3.4");
    EXPECT_EQ(store.record().iniPath, data + "Ini.5");
    EXPECT_EQ(store.record().appId, Digest("Stored"));
    EXPECT_EQ(store.record().appDigest, Digest("application"));
    EXPECT_EQ(store.record().appSize, 11);
    EXPECT_EQ(store.localFile(kKindApplication), nullptr);  // only loaded at start

    store.setSystemText("windows 2.6.1");
    // A start takes the application name from its argument and recomputes appId from it, so
    // "Stored" gives way to "Zelvo". The system text works the other way round, and the value set
    // just before is replaced by the stored one.
    store.loadAtStart("Zelvo");
    const UpConfigRecord& r = store.record();
    EXPECT_TRUE(sink.posts.empty());
    EXPECT_STREQ(r.appName, "Zelvo");
    EXPECT_STREQ(r.systemText, "windows 2.5.1");  // the stored one wins
    EXPECT_EQ(r.appId, Digest("Zelvo"));
    EXPECT_EQ(r.iniDigest, Digest("configuration"));
    EXPECT_EQ(r.iniSize, 13);
    ASSERT_NE(store.localFile(kKindApplication), nullptr);
    EXPECT_EQ(store.localFile(kKindApplication)->digest, Digest("application"));
    EXPECT_STREQ(store.versionForHost(0), "1.2.3.4");
    EXPECT_EQ(store.versionForHost(0), store.record().appVersion);  // points into the record
    // An existing record is not rewritten at start.
    EXPECT_EQ(readStoredRecord().appSize, 999);
}

TEST_F(StoreFileStore, AFileMissingAtStartReadsAsUnknownWithAZeroDigest) {
    test::WriteText(data + "Ini.5", "configuration");
    writeRecord(MakeRecord("1.2.3.4", "5"));
    store.loadAtStart("Zelvo");

    const UpConfigRecord& r = store.record();
    EXPECT_STREQ(r.appVersion, "0.0.0.0");
    EXPECT_EQ(r.appDigest, Sha1Digest{});
    EXPECT_EQ(r.appSize, -1);
    EXPECT_EQ(store.localFile(kKindApplication), nullptr);
    EXPECT_EQ(store.versionForHost(0), nullptr);
    EXPECT_STREQ(r.iniVersion, "5");
    EXPECT_NE(store.localFile(kKindConfiguration), nullptr);
}

TEST_F(StoreFileStore, ShortLongAndGarbageRecordsLoadWithinBounds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    UpConfigRecord valid = MakeRecord("1.0", "c1");
    std::vector<uint8_t> validBytes(sizeof valid);
    std::memcpy(validBytes.data(), &valid, sizeof valid);

    // appVersion begins at offset 410, so these 415 bytes hold its first five: "1.0", the
    // terminator and one byte more. The fields after that are absent from the file.
    std::vector<uint8_t> shortBytes(validBytes.begin(),
                                    validBytes.begin() + 415);  // ends inside appVersion
    std::vector<uint8_t> longBytes = validBytes;
    longBytes.resize(5000, 'L');
    // Loading has to put in the terminators itself; without that, the strlen calls below would run
    // from one field into the next.
    std::vector<uint8_t> unterminated(758, 'x');  // no text has a terminator
    std::vector<uint8_t> random(758);
    // A fixed seed yields the same bytes on each run, so a failure can be repeated. The
    // multiplication wraps, which is well defined for an unsigned type.
    uint32_t seed = 12345;
    for (auto& b : random)
        b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);

    const Case cases[] = {{"empty", {}},
                          {"short", shortBytes},
                          {"long", longBytes},
                          {"unterminated", unterminated},
                          {"random", random}};
    // One store serves all the cases, so the record held from one case is what the next file is
    // laid over. The files, by contrast, are put back to the same state each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteText(data + "App.1.0", "application");
        test::WriteBytes(upconfig(), c.bytes);

        store.loadRecord();
        const UpConfigRecord& r = store.record();
        // The limits are the field sizes less one for the terminator: 100 bytes for the name, 20
        // for a version and 30 for the system text.
        EXPECT_LE(std::strlen(r.appName), 99u);
        EXPECT_LE(std::strlen(r.appVersion), 19u);
        EXPECT_LE(std::strlen(r.iniVersion), 19u);
        EXPECT_LE(std::strlen(r.systemText), 29u);
        // The path is rebuilt from the data folder and the loaded version, then cut to 259
        // characters so that it fits its field with a terminator.
        EXPECT_EQ(std::string(r.appPath), (data + "App." + r.appVersion).substr(0, 259));

        store.loadAtStart("Zelvo");
        EXPECT_STREQ(store.record().appName, "Zelvo");
        // Even the empty file counts as a record that is present, so none of these cases falls
        // back to seeding.
        EXPECT_TRUE(sink.posts.empty());
        // Only our own files, and nothing written beside the data folder.
        EXPECT_EQ(test::Entries(root.Path()), (std::vector<std::string>{"cwd", "data", "program"}));
        EXPECT_EQ(test::Entries(program), std::vector<std::string>{"upconfig.dat"});
        fs::remove_all(data);
        fs::create_directories(data);
    }

    // A short file replaces only its length of the record already held.
    test::WriteText(data + "App.1.0", "application");
    // These 100 bytes end before systemText, so the text set on the next line must survive the
    // load. A full record would have replaced it with "windows 2.5.1".
    test::WriteBytes(upconfig(),
                     std::vector<uint8_t>(shortBytes.begin(), shortBytes.begin() + 100));
    store.setSystemText("windows 2.6.1");
    store.loadAtStart("Zelvo");
    EXPECT_STREQ(store.record().systemText, "windows 2.6.1");

    // The long file's first 758 bytes are the record.
    test::WriteBytes(upconfig(), longBytes);
    // The 4242 bytes of 'L' after the record are ignored rather than making the file invalid.
    store.loadAtStart("Zelvo");
    EXPECT_STREQ(store.record().appVersion, "1.0");
    EXPECT_EQ(store.record().appDigest, Digest("application"));
}

TEST_F(StoreFileStore, StoredVersionsThatLeaveTheDataFolderAreNeverUsedAsFileNames) {
    // With a folder "App.x" present, "x/../../victim" would name root/victim.
    fs::create_directories(data + "App.x");
    test::WriteText(root.Path("victim"), "not ours");
    UpConfigRecord r = MakeRecord("x/../../victim", "c1");
    writeRecord(r);

    store.loadAtStart("Zelvo");
    EXPECT_STREQ(store.record().appVersion, "0.0.0.0");
    EXPECT_EQ(store.record().appSize, -1);  // the outside file was not hashed
    EXPECT_FALSE(debugLines.empty());

    download(kKindApplication, "2.0", "new application", "new application");
    EXPECT_EQ(store.installDownload(kKindApplication), kStoreOk);
    EXPECT_EQ(test::ReadText(root.Path("victim")), "not ours");
}

TEST_F(StoreFileStore, OffersThatCannotBeStoredSafelyAreRefusedWithoutEffect) {
    struct Case {
        const char* name;
        uint8_t kind;
        std::string version;
        int32_t size;
        std::string digestHex;
        int result;
    };
    const std::string goodHex = DigestToHex(Digest("x"));
    const Case cases[] = {
        {"empty version", 0, "", 10, goodHex, kStoreBadVersion},
        {"slash", 0, "1/2", 10, goodHex, kStoreBadVersion},
        {"parent", 0, "..", 10, goodHex, kStoreBadVersion},
        {"parent inside", 1, "1..2", 10, goodHex, kStoreBadVersion},
        {"backslash", 0, "a\\b", 10, goodHex, kStoreBadVersion},
        {"newline", 1, "1.0\n", 10, goodHex, kStoreBadVersion},
        {"delete", 0, "1.0\x7f", 10, goodHex, kStoreBadVersion},
        {"embedded NUL", 0, std::string("1\0/x", 4), 10, goodHex, kStoreBadVersion},
        {"escape from the kept part", 0, "/etc/passwd-and-more-text", 10, goodHex,
         kStoreBadVersion},
        {"negative size", 0, "2.0", -1, goodHex, kStoreBadSize},
        {"lowest size", 1, "2.0", INT32_MIN, goodHex, kStoreBadSize},
        {"above a GiB", 0, "2.0", FileResource::kMaxSize + 1, goodHex, kStoreBadSize},
        {"short digest", 0, "2.0", 10, goodHex.substr(1), kStoreBadDigest},
        {"digest not hex", 0, "2.0", 10, std::string(40, 'Z'), kStoreBadDigest},
        {"kind", 2, "2.0", 10, goodHex, kStoreBadKind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        debugLines.clear();
        DownloadOffer offer;
        offer.kind = c.kind;
        offer.version = c.version;
        offer.size = c.size;
        offer.digestHex = c.digestHex;
        EXPECT_EQ(store.prepareDownload(offer), c.result);
        EXPECT_EQ(store.download(0), nullptr);
        EXPECT_EQ(store.download(1), nullptr);
        EXPECT_EQ(store.pendingRecord(), nullptr);
        if (c.result != kStoreBadKind) {
            EXPECT_EQ(debugLines.size(), 1u);
        }
    }
    EXPECT_TRUE(test::Entries(data).empty());
}

TEST_F(StoreFileStore, PreparedDownloadsCarryTheOfferAndKeepNineteenVersionCharacters) {
    DownloadOffer offer;
    offer.identifier = OfferId();
    offer.version = "1234567890123456789/../tail";  // only the first 19 characters are kept
    offer.digestHex = DigestToHex(Digest("contents"));
    offer.size = 100000;
    ASSERT_EQ(store.prepareDownload(offer), kStoreOk);
    const UpConfigRecord* p = store.pendingRecord();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->appId, OfferId());
    EXPECT_STREQ(p->appVersion, "1234567890123456789");
    EXPECT_EQ(p->appDigest, Digest("contents"));
    EXPECT_EQ(p->appSize, 100000);
    EXPECT_EQ(p->iniSize, 0);
    EXPECT_EQ(p->iniVersion[0], '\0');
    FileResource* d = store.download(kKindApplication);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind(), kKindApplication);
    EXPECT_EQ(d->identifier, OfferId());
    EXPECT_EQ(d->digest, Digest("contents"));
    EXPECT_EQ(d->version, "1234567890123456789");
    EXPECT_EQ(d->pieceCount(), 196);

    offer.kind = kKindConfiguration;
    offer.version = "c2";
    offer.size = 513;
    ASSERT_EQ(store.prepareDownload(offer), kStoreOk);
    p = store.pendingRecord();
    EXPECT_EQ(p->appId, OfferId());
    EXPECT_STREQ(p->iniVersion, "c2");
    EXPECT_EQ(p->appVersion[0], '\0');
    d = store.download(kKindConfiguration);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->identifier, Sha1Digest{});  // a configuration download keeps a zero identifier
    EXPECT_EQ(d->kind(), kKindConfiguration);
    EXPECT_EQ(d->pieceCount(), 2);
}

TEST_F(StoreFileStore, AVerifiedApplicationReplacesTheOldFileAndIsAnnounced) {
    startWithInstalledFiles();
    const std::string contents(1500, 'N');
    download(kKindApplication, "2.0", contents, contents);

    EXPECT_EQ(store.installDownload(kKindApplication), kStoreOk);
    EXPECT_FALSE(test::Exists(data + "App.1.0"));
    EXPECT_EQ(test::ReadText(data + "App.2.0"), contents);
    EXPECT_EQ(test::Entries(data),
              (std::vector<std::string>{"App.2.0", "Ini.c1"}));  // no temporaries
    ASSERT_EQ(sink.posts.size(), 1u);
    EXPECT_EQ(sink.posts[0], std::make_pair(kNotifyAppInstalled, data + "App.2.0"));
    EXPECT_STREQ(store.notificationPath(kKindApplication), (data + "App.2.0").c_str());

    EXPECT_STREQ(store.versionForHost(0), "2.0");
    const UpConfigRecord& r = store.record();
    EXPECT_EQ(r.appId, OfferId());
    EXPECT_EQ(r.appDigest, Digest(contents));
    EXPECT_EQ(r.appSize, 1500);
    EXPECT_STREQ(r.iniVersion, "c1");
    UpConfigRecord saved = readStoredRecord();
    EXPECT_STREQ(saved.appVersion, "2.0");
    EXPECT_EQ(saved.appId, OfferId());

    EXPECT_EQ(store.download(kKindApplication), nullptr);
    ASSERT_NE(store.localFile(kKindApplication), nullptr);
    EXPECT_EQ(store.localFile(kKindApplication)->size(), 1500);
}

TEST_F(StoreFileStore, AConfigurationInstallKeepsTheAppIdAndReportsStatusTwo) {
    startWithInstalledFiles();
    const Sha1Digest appIdBefore = store.record().appId;
    download(kKindConfiguration, "c2", "new configuration", "new configuration");

    EXPECT_EQ(store.installDownload(kKindConfiguration), kStoreOk);
    EXPECT_FALSE(test::Exists(data + "Ini.c1"));
    EXPECT_EQ(test::ReadText(data + "Ini.c2"), "new configuration");
    ASSERT_EQ(sink.posts.size(), 1u);
    EXPECT_EQ(sink.posts[0], std::make_pair(kNotifyIniInstalled, data + "Ini.c2"));
    EXPECT_EQ(store.record().appId, appIdBefore);
    EXPECT_STREQ(store.versionForHost(1), "c2");
    EXPECT_STREQ(store.versionForHost(0), "1.0");
}

TEST_F(StoreFileStore, ADownloadThatFailsVerificationLeavesTheWorkingFile) {
    startWithInstalledFiles();
    const UpConfigRecord before = store.record();
    download(kKindApplication, "2.0", "tampered contents", "expected contents");

    EXPECT_EQ(store.installDownload(kKindApplication), kStoreDigestMismatch);
    EXPECT_EQ(debugLines, std::vector<std::string>{"下载的应用升级包内容不正确\n"});
    EXPECT_EQ(test::ReadText(data + "App.1.0"), "old application");
    EXPECT_EQ(test::Entries(data), (std::vector<std::string>{"App.1.0", "Ini.c1"}));
    EXPECT_TRUE(sink.posts.empty());
    EXPECT_EQ(std::memcmp(&store.record(), &before, sizeof before), 0);
    EXPECT_EQ(store.download(kKindApplication), nullptr);
    EXPECT_NE(store.localFile(kKindApplication), nullptr);

    // The configuration's failure has its own message and leaves its file too.
    download(kKindConfiguration, "c2", "tampered", "expected");
    EXPECT_EQ(store.installDownload(kKindConfiguration), kStoreDigestMismatch);
    EXPECT_EQ(debugLines.back(), "下载的配置升级包内容不正确\n");
    EXPECT_EQ(test::ReadText(data + "Ini.c1"), "old configuration");
    EXPECT_EQ(store.download(kKindConfiguration), nullptr);
}

TEST_F(StoreFileStore, ANewFileThatCannotBeWrittenLeavesTheWorkingFile) {
    startWithInstalledFiles();
    // A folder in the way makes the final rename fail.
    fs::create_directories(data + "App.2.0/inside");
    const UpConfigRecord before = store.record();
    download(kKindApplication, "2.0", "new application", "new application");

    EXPECT_EQ(store.installDownload(kKindApplication), kStoreWriteFailed);
    EXPECT_EQ(test::ReadText(data + "App.1.0"), "old application");
    EXPECT_EQ(test::Entries(data), (std::vector<std::string>{"App.1.0", "App.2.0", "Ini.c1"}));
    EXPECT_EQ(sink.codes(), std::vector<int>{kNotifyFileNotSaved});
    EXPECT_EQ(std::memcmp(&store.record(), &before, sizeof before), 0);
    EXPECT_NE(store.download(kKindApplication), nullptr) << "kept for a later write";
}

// Writes beyond `bytes` fail (EFBIG) while the object lives, as on a full disk.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        // By default this signal ends the process when a write passes the limit. With it ignored,
        // the write returns an error that the store can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        // The soft limit alone is lowered. The hard limit keeps its value, which lets the
        // destructor raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_previous); }

private:
    rlimit m_previous{};
};

TEST_F(StoreFileStore, WritesCutShortByAFullDiskKeepTheWorkingFiles) {
    startWithInstalledFiles();
    const std::vector<uint8_t> recordBefore = test::ReadBytes(upconfig());
    const std::string contents(100000, 'N');
    download(kKindApplication, "2.0", contents, contents);
    {
        ScopedFileSizeLimit limit(50000);
        EXPECT_EQ(store.installDownload(kKindApplication), kStoreWriteFailed);
        EXPECT_EQ(store.installDownload(kKindApplication), kStoreWriteFailed) << "still kept";
    }
    EXPECT_EQ(test::ReadText(data + "App.1.0"), "old application");
    EXPECT_EQ(test::Entries(data), (std::vector<std::string>{"App.1.0", "Ini.c1"}));
    EXPECT_STREQ(store.versionForHost(0), "1.0");
    ASSERT_EQ(sink.posts.size(), 2u);
    EXPECT_EQ(sink.posts[0], std::make_pair(kNotifyFileNotSaved, data + "App.2.0"));

    // The record cannot be written either: the new file is installed, the old one stays (the
    // record on disk names it) until the record is saved, and 250 is said once.
    sink.posts.clear();
    const std::string recordPath = upconfig();
    fs::rename(recordPath, recordPath + ".aside");
    fs::create_directories(recordPath + "/in-the-way");
    EXPECT_EQ(store.installDownload(kKindApplication), kStoreOk);
    EXPECT_FALSE(store.retryRecordSave());
    fs::remove_all(recordPath);
    fs::rename(recordPath + ".aside", recordPath);
    EXPECT_EQ(sink.codes(), (std::vector<int>{kNotifyRecordNotSaved, kNotifyAppInstalled}));
    EXPECT_TRUE(store.recordUnsaved());
    EXPECT_EQ(test::ReadBytes(upconfig()), recordBefore);
    EXPECT_EQ(test::Entries(data), (std::vector<std::string>{"App.1.0", "App.2.0", "Ini.c1"}));
    EXPECT_STREQ(store.versionForHost(0), "2.0");

    // Space again: the record is saved and the file it no longer names goes.
    EXPECT_TRUE(store.retryRecordSave());
    EXPECT_FALSE(store.recordUnsaved());
    EXPECT_EQ(test::Entries(data), (std::vector<std::string>{"App.2.0", "Ini.c1"}));
    EXPECT_TRUE(test::ReadText(data + "App.2.0") == contents);
    UpConfigRecord saved{};
    const std::vector<uint8_t> bytes = test::ReadBytes(upconfig());
    ASSERT_EQ(bytes.size(), sizeof saved);
    std::memcpy(&saved, bytes.data(), sizeof saved);
    EXPECT_STREQ(saved.appVersion, "2.0");
}

TEST_F(StoreFileStore, TheSameVersionWithAnotherDigestRewritesThatFile) {
    startWithInstalledFiles();
    download(kKindApplication, "1.0", "rebuilt application", "rebuilt application");
    EXPECT_EQ(store.installDownload(kKindApplication), kStoreOk);
    EXPECT_EQ(test::ReadText(data + "App.1.0"), "rebuilt application");
    EXPECT_EQ(store.record().appDigest, Digest("rebuilt application"));
}

TEST_F(StoreFileStore, InstallWithoutADownloadDoesNothing) {
    startWithInstalledFiles();
    EXPECT_EQ(store.installDownload(kKindApplication), kStoreNoDownload);
    EXPECT_EQ(store.installDownload(kKindConfiguration), kStoreNoDownload);
    EXPECT_TRUE(sink.posts.empty());
}

TEST_F(StoreFileStore, AnUnwritableRecordIsReportedAndLeavesNoTemporary) {
    store.setProgramFolder(root.Path("no-such-program-folder"));
    store.loadAtStart("Zelvo");
    EXPECT_EQ(sink.codes(), (std::vector<int>{kNotifyRecordSeeded, kNotifyRecordNotSaved}));

    // A failure after a success is said again; a second one in a row is not.
    store.setProgramFolder(program);
    EXPECT_TRUE(store.saveRecord());
    fs::remove(upconfig());
    fs::create_directories(upconfig() + "/in-the-way");
    sink.posts.clear();
    EXPECT_FALSE(store.saveRecord());
    EXPECT_FALSE(store.saveRecord());
    EXPECT_EQ(sink.codes(), std::vector<int>{kNotifyRecordNotSaved});
    EXPECT_EQ(test::Entries(program), std::vector<std::string>{"upconfig.dat"});
}

TEST_F(StoreFileStore, AbandonAndReleaseDropTheFiles) {
    startWithInstalledFiles();
    download(kKindApplication, "2.0", "x", "x");
    // Abandoning drops the download's contents but keeps the pending record; releaseFiles below
    // drops both, along with the local files.
    store.abandonDownload(kKindApplication);
    EXPECT_EQ(store.download(kKindApplication), nullptr);
    EXPECT_NE(store.pendingRecord(), nullptr);

    download(kKindConfiguration, "c2", "y", "y");
    store.releaseFiles();
    for (uint8_t kind : {kKindApplication, kKindConfiguration}) {
        EXPECT_EQ(store.localFile(kind), nullptr);
        EXPECT_EQ(store.download(kind), nullptr);
    }
    EXPECT_EQ(store.pendingRecord(), nullptr);
    // The record and the files on disk stay.
    EXPECT_STREQ(store.versionForHost(0), "1.0");
}

// The install's kill test: the process stops after step k of the disk changes (or at the
// notification), for every k, and the next start must find a whole old or new version.
int g_stopAtStep = 0;
// Counts steps in the forked child. The parent doesn't run StopAtStep, so its copy stays 0 and
// each new child starts counting from there without a reset.
int g_stepsTaken = 0;
// SIGKILL can't be caught, so no destructor or clean-up code runs and the folders stay exactly as
// they were after that step.
void StopAtStep(const char*) {
    if (++g_stepsTaken == g_stopAtStep)
        ::raise(SIGKILL);
}
// Makes the installed notification one more stopping point. The disk step hook would not cover a
// process that dies just as the install is announced.
class StoppingSink : public NotificationSink {
public:
    void post(int code, const char*) override {
        if (code == kNotifyAppInstalled || code == kNotifyIniInstalled)
            StopAtStep("notify");
    }
};

// Lists names holding the ".tmp-" mark, used to show that a start has cleared what a killed writer
// left.
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : test::Entries(folder)) {
        if (name.find(".tmp-") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

TEST_F(StoreFileStore, AKillAtAnyStepOfAnInstallLeavesTheOldOrTheNewVersion) {
    struct Case {
        uint8_t kind;
        const char* oldName;
        const char* oldContents;
        const char* newVersion;
    };
    for (const Case& c : {Case{kKindApplication, "App.1.0", "old application", "2.0"},
                          Case{kKindConfiguration, "Ini.c1", "old configuration", "c2"}}) {
        SCOPED_TRACE(c.oldName);
        const std::string newContents(1500, c.kind == kKindApplication ? 'N' : 'C');
        std::set<std::string> versionsSeen;
        bool completed = false;
        for (int k = 1; k < 100 && !completed; ++k) {
            SCOPED_TRACE("stopped after step " + std::to_string(k));
            fs::remove_all(program);
            fs::remove_all(data);
            fs::create_directories(program);
            fs::create_directories(data);
            test::WriteText(data + "App.1.0", "old application");
            test::WriteText(data + "Ini.c1", "old configuration");
            writeRecord(MakeRecord("1.0", "c1"));

            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                FileStore installing;
                StoppingSink stopping;
                installing.setProgramFolder(program);
                installing.setDataFolder(data);
                installing.setNotificationSink(&stopping);
                installing.loadAtStart("Zelvo");
                DownloadOffer offer;
                offer.kind = c.kind;
                offer.version = c.newVersion;
                offer.digestHex = DigestToHex(Digest(newContents));
                offer.size = static_cast<int32_t>(newContents.size());
                if (installing.prepareDownload(offer) != kStoreOk)
                    ::_exit(3);
                FileResource* r = installing.download(c.kind);
                for (int32_t n = 0; n < r->pieceCount(); ++n) {
                    std::vector<uint8_t> piece(512, 0);
                    for (size_t i = 0; i < 512 && n * 512 + i < newContents.size(); ++i)
                        piece[i] = static_cast<uint8_t>(newContents[n * 512 + i]);
                    r->writePiece(n / 64, n % 64, piece);
                }
                g_stopAtStep = k;
                SetDiskStepHook(StopAtStep);
                ::_exit(installing.installDownload(c.kind) == kStoreOk ? 0 : 4);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (WIFEXITED(status)) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
                completed = true;  // k was past the last step
            } else {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            }

            // Before any recovery: the record on disk names a file that is there.
            const UpConfigRecord left = readStoredRecord();
            const std::string leftName = c.kind == kKindApplication
                                             ? std::string("App.") + left.appVersion
                                             : std::string("Ini.") + left.iniVersion;
            EXPECT_TRUE(test::Exists(data + leftName)) << "the record names a removed " << leftName;

            FileStore next;
            next.setProgramFolder(program);
            next.setDataFolder(data);
            next.loadAtStart("Zelvo");
            const char* version = next.versionForHost(c.kind);
            ASSERT_NE(version, nullptr) << "neither version survived";
            const std::string got = version;
            const std::string oldVersion = c.kind == kKindApplication ? "1.0" : "c1";
            ASSERT_TRUE(got == oldVersion || got == c.newVersion) << got;
            versionsSeen.insert(got);
            FileResource* local = next.localFile(c.kind);
            ASSERT_NE(local, nullptr);
            const std::span<const uint8_t> bytes = local->contents();
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                      got == oldVersion ? std::string(c.oldContents) : newContents);
            const UpConfigRecord saved = readStoredRecord();
            EXPECT_STREQ(c.kind == kKindApplication ? saved.appVersion : saved.iniVersion,
                         got.c_str());
            EXPECT_TRUE(Temporaries(data).empty());
            EXPECT_TRUE(Temporaries(program).empty());
        }
        EXPECT_TRUE(completed);
        // The stops fell both before and after the record changed.
        EXPECT_EQ(versionsSeen.size(), 2u);
    }
    SetDiskStepHook(nullptr);
}

// A temporary's name holds the target name, the writer's pid and six characters. Removal depends
// on the writer being gone or on the age of the file; names of another form are left alone.
TEST_F(StoreFileStore, StartRemovesOnlyTheTemporariesOfDeadWriters) {
    // A child that exits at once leaves a pid that no process has.
    const pid_t gone = ::fork();
    // The parent then waits for this child, because an unreaped process still holds its pid and
    // would not count as gone.
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = "upconfig.dat.tmp-" + std::to_string(gone) + "-AbC123";
    // The parent process is certainly running and is not this one, so its pid stands for another
    // live writer whose fresh temporary must be kept.
    const std::string live = "upconfig.dat.tmp-" + std::to_string(::getppid()) + "-XyZ789";
    const std::string old = "App.2.0.tmp-" + std::to_string(::getppid()) + "-Old000";
    const std::string notOurs = "notes.tmp-12-short";
    test::WriteText(program + "/" + dead, "half");
    test::WriteText(program + "/" + live, "being written");
    test::WriteText(data + old, "an hour old");
    test::WriteText(data + notOurs, "kept");
    const std::string oldPath = data + old;
    // Sets access and modification time two hours back. The pid in this name belongs to a live
    // process, so it is the age that gets the file removed.
    struct timespec times[2] = {{::time(nullptr) - 2 * 3600, 0}, {::time(nullptr) - 2 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, oldPath.c_str(), times, 0), 0);

    store.loadAtStart("Zelvo");
    // upconfig.dat is there because no record existed and the start wrote one; the dead writer's
    // temporary is gone.
    EXPECT_EQ(test::Entries(program), (std::vector<std::string>{"upconfig.dat", live}));
    EXPECT_FALSE(test::Exists(oldPath));
    EXPECT_TRUE(test::Exists(data + notOurs));
}

TEST_F(StoreFileStore, ARecordWhoseFileIsGoneTakesTheGreatestVersionLeft) {
    test::WriteText(data + "App.1.5", "one five");
    test::WriteText(data + "App.1.9", "one nine");
    test::WriteText(data + "App.0.0.0.0", "seed copy");
    fs::create_directories(data + "App.9.9");  // not a file
    test::WriteText(data + "Ini.c1", "configuration");
    writeRecord(MakeRecord("1.0", "c1"));  // App.1.0 was removed before the record was saved
    store.loadAtStart("Zelvo");
    EXPECT_STREQ(store.versionForHost(kKindApplication), "1.9");
    EXPECT_STREQ(store.versionForHost(kKindConfiguration), "c1");
    EXPECT_STREQ(readStoredRecord().appVersion, "1.9");
    EXPECT_EQ(store.record().appDigest, Digest("one nine"));
}

// Every file the store reads from its folders, replaced by something that is not a regular file
// of bounded size: nothing blocks or follows it, and it counts as missing with a line saying so.
TEST_F(StoreFileStore, AnythingButARegularFileInAFoldersPlaceCountsAsMissing) {
    // The symlink leads here. Following it would load this text, and writing through it would
    // change the file, which the last check in the loop rules out.
    const std::string outside = root.Path("outside");
    test::WriteText(outside, "a file of another user");
    struct Plant {
        const char* what;
        std::function<bool(const std::string&)> make;
    };
    const std::vector<Plant> plants = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
        {"symlink",
         [&](const std::string& p) { return ::symlink(outside.c_str(), p.c_str()) == 0; }},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }},
        {"huge", [](const std::string& p) {
             // Growing the file with truncate makes it one byte larger than the allowed maximum
             // without writing the data, so the case stays quick.
             test::WriteText(p, "x");
             return ::truncate(p.c_str(), kMaxDataFileSize + 1) == 0;
         }}};
    const std::vector<std::string> places = {"upconfig.dat", "App.1.0", "Ini.c1"};
    for (const Plant& plant : plants) {
        for (const std::string& place : places) {
            SCOPED_TRACE(std::string(plant.what) + " as " + place);
            fs::remove_all(program);
            fs::remove_all(data);
            fs::create_directories(program);
            fs::create_directories(data);
            test::WriteText(data + "App.1.0", "application");
            test::WriteText(data + "Ini.c1", "configuration");
            writeRecord(MakeRecord("1.0", "c1"));
            const std::string path = place == "upconfig.dat" ? upconfig() : data + place;
            fs::remove(path);
            ASSERT_TRUE(plant.make(path));
            debugLines.clear();
            sink.posts.clear();

            // A new store for each pairing, so that no record or file held from an earlier one can
            // hide a wrong read. The fifo case would hang here if the store opened it as a plain
            // file, because such an open waits for a writer.
            FileStore loading;
            loading.setProgramFolder(program);
            loading.setDataFolder(data);
            loading.setNotificationSink(&sink);
            loading.loadRecord();
            loading.loadAtStart("Zelvo");
            if (place == "upconfig.dat") {
                // No record to read: the store seeds as on a first start.
                EXPECT_EQ(sink.codes().front(), kNotifyRecordSeeded);
            } else {
                // The first letter of the name gives the kind: "App.1.0" is the application and
                // "Ini.c1" the configuration.
                const uint8_t kind = place[0] == 'A' ? kKindApplication : kKindConfiguration;
                EXPECT_EQ(loading.localFile(kind), nullptr);
                EXPECT_EQ(loading.versionForHost(kind), nullptr);
                EXPECT_STREQ(kind == kKindApplication ? loading.record().appVersion
                                                      : loading.record().iniVersion,
                             kUnknownVersion);
            }
            bool said = false;
            for (const std::string& line : debugLines)
                said = said || line.find(path) != std::string::npos;
            // The line must hold the full path, so that whoever reads the log can find the object
            // in the way.
            EXPECT_TRUE(said) << "no line names " << path;
            EXPECT_EQ(test::ReadText(outside), "a file of another user");
        }
    }
}

TEST_F(StoreFileStore, ProgressCountsEachNewPieceOnceUpToTheSizeAndEndsWithTheDownload) {
    startWithInstalledFiles();
    const DownloadProgress& progress = store.progress(kKindApplication);
    EXPECT_EQ(progress.total.load(), -1) << "no download yet";
    DownloadOffer offer;
    offer.kind = kKindApplication;
    offer.identifier = OfferId();
    offer.version = "2.0";
    const std::string contents(1300, 'n');  // two whole pieces and 276 bytes
    offer.digestHex = DigestToHex(Digest(contents));
    offer.size = static_cast<int32_t>(contents.size());
    ASSERT_EQ(store.prepareDownload(offer), kStoreOk);
    EXPECT_EQ(progress.total.load(), 1300);
    EXPECT_EQ(progress.received.load(), 0);
    EXPECT_EQ(store.progress(kKindConfiguration).total.load(), -1) << "the other kind stays idle";
    FileResource* r = store.download(kKindApplication);
    const std::vector<uint8_t> piece(512, 'n');
    // (piece number, bytes counted afterwards): a piece received twice counts once, the last
    // piece only with the bytes inside the file, a refused piece not at all.
    const std::pair<int32_t, int64_t> steps[] = {{2, 276}, {0, 788}, {0, 788}, {3, 788}, {1, 1300}};
    for (const auto& [number, expected] : steps) {
        SCOPED_TRACE(number);
        r->writePiece(0, number, piece);
        EXPECT_EQ(progress.received.load(), expected);
    }
    ASSERT_EQ(store.installDownload(kKindApplication), kStoreOk);
    EXPECT_EQ(progress.total.load(), -1) << "an installed download is no longer running";
    // A new offer starts over, and an abandoned one ends.
    offer.version = "3.0";
    ASSERT_EQ(store.prepareDownload(offer), kStoreOk);
    EXPECT_EQ(progress.total.load(), 1300);
    EXPECT_EQ(progress.received.load(), 0);
    store.abandonDownload(kKindApplication);
    EXPECT_EQ(progress.total.load(), -1);
}

}  // namespace
}  // namespace nexlo
