// Prepares and installs downloads from arbitrary offer fields (kind, version text, digest text,
// size) as they arrive from the network: refused offers change nothing, and an accepted one only
// ever writes a file directly inside the data folder.
#include "engine/src/DebugLog.h"
#include "engine/src/store/FileStore.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Workspace {
    std::string root;
    std::string data;

    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "nexlo-offer-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        root = pattern;
        data = root + "/data/";
        fs::create_directories(root + "/program");
        fs::create_directories(data + "App.x");
        fs::create_directories(data + "Ini.x");
        nexlo::SetDebugSink([](std::string_view) {});
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static Workspace ws;
    if (size < 4)
        return 0;
    const uint8_t control = bytes[0];
    const size_t versionLength = bytes[1] % 32;
    int32_t offeredSize = static_cast<int32_t>(uint32_t{bytes[2]} << 24 | uint32_t{bytes[3]} << 16);
    bytes += 4;
    size -= 4;

    nexlo::DownloadOffer offer;
    offer.kind = control & 0x80 ? 2 : (control & 1);
    offer.version.assign(reinterpret_cast<const char*>(bytes), std::min(versionLength, size));
    bytes += offer.version.size();
    size -= offer.version.size();
    offer.digestHex.assign(reinterpret_cast<const char*>(bytes), std::min<size_t>(40, size));
    // Small sizes (and negative ones) keep runs fast; with bit 1 the digest matches, so it
    // installs.
    offer.size = offeredSize < 0 ? offeredSize : (offeredSize >> 16) % 4096;
    if (control & 2 && offer.size >= 0) {
        std::vector<uint8_t> zeros(static_cast<size_t>(offer.size), 0);
        offer.digestHex = nexlo::DigestToHex(nexlo::Sha1(zeros.data(), zeros.size()));
    }

    nexlo::FileStore store;
    store.setProgramFolder(ws.root + "/program");
    store.setDataFolder(ws.data);
    int result = store.prepareDownload(offer);
    if (result != nexlo::kStoreOk) {
        if (store.pendingRecord() != nullptr || store.download(0) != nullptr ||
            store.download(1) != nullptr)
            std::abort();
    } else {
        if (!nexlo::IsSafeVersionText(store.download(offer.kind)->version))
            std::abort();
        store.installDownload(offer.kind);
    }

    // Only the two folders and whatever was installed right inside the data folder.
    size_t rootEntries = 0;
    for (const auto& e : fs::directory_iterator(ws.root)) {
        (void)e;
        ++rootEntries;
    }
    if (rootEntries != 2)
        std::abort();
    for (const auto& e : fs::recursive_directory_iterator(ws.data)) {
        std::string name = e.path().filename();
        if (e.path().parent_path() != fs::path(ws.data).parent_path())
            std::abort();
        if (name != "App.x" && name != "Ini.x")
            fs::remove(e.path());
    }
    fs::remove(ws.root + "/program/upconfig.dat");
    return 0;
}
