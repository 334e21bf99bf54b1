// Feeds arbitrary bytes as upconfig.dat to both record loaders, then installs a small download
// (which deletes the file of the loaded version): nothing may crash, read out of bounds, or touch
// anything outside the data folder.
#include "engine/src/DebugLog.h"
#include "engine/src/store/FileStore.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each run writes the input as the record file, lets a FileStore load it twice, then offers and
// installs a three-byte download over whatever was loaded. All runs share one temporary tree
// holding a program folder, a data folder and a victim file outside both. After the install, check
// looks for damage outside the data folder, and resetData then empties that folder so that one
// run's files cannot affect the next.
struct Workspace {
    std::string root;
    std::string program;
    std::string data;

    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "nexlo-record-fuzz-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name only
        // after this call.
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        root = pattern;
        program = root + "/program";
        data = root + "/data/";
        fs::create_directories(program);
        fs::create_directories(data + "App.x");  // lets "x/../../victim" resolve, if it were used
        std::ofstream(root + "/victim") << "outside";
        nexlo::SetDebugSink([](std::string_view) {});
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void check() const {
        std::ifstream in(root + "/victim");
        std::string text;
        std::getline(in, text);
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(root)) {
            (void)e;
            ++entries;
        }
        // The three entries are program, data and victim; a fourth means something was created
        // beside them.
        if (text != "outside" || entries != 3)
            std::abort();
    }

    void resetData() const {
        for (const auto& e : fs::directory_iterator(data)) {
            if (e.path().filename() != "App.x")
                fs::remove_all(e.path());
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static Workspace ws;
    {
        // The inner scope closes the stream, so the bytes are on file before loadRecord opens it.
        std::ofstream out(ws.program + "/upconfig.dat", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    }

    nexlo::FileStore store;
    store.setProgramFolder(ws.program);
    store.setDataFolder(ws.data);
    store.loadRecord();
    if (std::strlen(store.record().appVersion) > 19 || std::strlen(store.record().appName) > 99)
        std::abort();
    (void)store.versionForHost(0);
    (void)store.versionForHost(1);
    store.loadAtStart("Zelvo");

    nexlo::DownloadOffer offer;
    offer.version = "fz";
    offer.digestHex = nexlo::DigestToHex(nexlo::Sha1("abc"));
    offer.size = 3;
    if (store.prepareDownload(offer) == nexlo::kStoreOk) {
        // writePiece takes only whole pieces of 512 bytes, so zeros follow the three bytes that
        // the size and digest cover.
        uint8_t piece[512] = {'a', 'b', 'c'};
        store.download(nexlo::kKindApplication)->writePiece(0, 0, piece);
        store.installDownload(nexlo::kKindApplication);
    }
    ws.check();
    ws.resetData();
    return 0;
}
