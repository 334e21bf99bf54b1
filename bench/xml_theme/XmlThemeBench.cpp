// Parse throughput of XmlReader::LoadFile on a 50 MB catalogue-shaped file and
// ThemeCatalog::FindPicture lookups per second, each beside pugixml on the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "common/xml/XmlReader.h"

namespace {

namespace fs = std::filesystem;

// Every picture name the programs ask for.
const std::vector<std::string> kPictureNames = {"AUTORUNBG",
                                                "AUTORUNOK",
                                                "AUTORUNCANCEL",
                                                "AUTORUNCLOSE",
                                                "BG",
                                                "BGOFFLINE",
                                                "BGTITLE",
                                                "TXTOFFLINE",
                                                "HTML",
                                                "PICLOADINGPIC",
                                                "PICLOADINGPICDRAW",
                                                "PICLOADINGPIC2",
                                                "MIN",
                                                "CLOSE",
                                                "ONLINE",
                                                "getTicketBG",
                                                "getTicketHTML",
                                                "getTicketSWFLOADING",
                                                "ERRORMSG",
                                                "ERRORMSGOK",
                                                "SMALLLOADINGPIC",
                                                "MAINBG",
                                                "SETUPNOW",
                                                "ASKLATER"};

// main sets these three before the benchmarks run, because the benchmark functions take no
// arguments of their own.
std::string g_strBigFile;
std::string g_strThemeFile;
std::string g_strThemeSource;

// Builds one section: a theme element with an attribute for each picture name, then a pic element
// for each name. `scale` changes the left positions and the heights, so that sections differ.
std::string Section(const std::string& type, int scale) {
    std::string s =
        "  <resolution1 type=\"" + type + "\">\n    <themeList>\n      <theme name=\"Default\"";
    for (const std::string& name : kPictureNames) {
        s += " " + name + "=\"/skin/" + type.substr(0, 1) + "_" + name + ".bmp\"";
    }
    s += "/>\n    </themeList>\n    <picList>\n";
    int i = 0;
    for (const std::string& name : kPictureNames) {
        // With scale 4, BGTITLE (i = 6) gets posL 24, posT 9, width 46, height 24 and numPic 3.
        s += "      <pic name=\"" + name + "\" posL=\"" + std::to_string(i * scale) + "\" posT=\"" +
             std::to_string(i + 3) + "\" width=\"" + std::to_string(40 + i) + "\" height=\"" +
             std::to_string(20 + scale) + "\" numPic=\"" + std::to_string(1 + i % 4) + "\"/>\n";
        ++i;
    }
    return s + "    </picList>\n  </resolution1>\n";
}

// One section for each of the two aspects that the lookup benchmarks ask for.
std::string RealisticTheme() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resolution>\n" + Section("4:3", 3) +
           Section("16:9", 4) + "</resolution>\n";
}

// Many sections of the theme's shape, with comments and text, up to `bytes`.
void WriteCatalogue(const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resolution>\n";
    size_t written = 0;
    // Only the sections are counted, and a section is written whole, so the file ends somewhat
    // above `bytes`. Aspect and scale repeat every 14 sections, while the comment and the note
    // carry the running number.
    for (int n = 0; written < bytes; ++n) {
        std::string section = "  <!-- section " + std::to_string(n) + " -->\n" +
                              Section(n % 2 ? "16:9" : "4:3", n % 7 + 1);
        // Put before the closing tag so that the note lies inside the section. Its entity and its
        // three-byte character give the parsers text to decode, beyond plain ASCII attributes.
        section.insert(
            section.rfind("  </resolution1>"),
            "    <note>Skin &amp; layout \xe5\x88\xb8 " + std::to_string(n) + "</note>\n");
        out << section;
        written += section.size();
    }
    out << "</resolution>\n";
}

void BM_XmlReaderLoadFile(benchmark::State& state) {
    const std::u16string path = Utf8ToUtf16(g_strBigFile);
    for (auto _ : state) {
        // Made anew for each pass, so building and releasing the parsed content are part of the
        // time, as with the pugixml document below.
        XmlReader reader;
        if (!reader.LoadFile(path)) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(reader);
    }
    // The size is taken from the file itself, since the catalogue is a little larger than the size
    // asked for.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fs::file_size(g_strBigFile)));
}

void BM_PugixmlLoadFile(benchmark::State& state) {
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_file(g_strBigFile.c_str())) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fs::file_size(g_strBigFile)));
}

void BM_ThemeFindPicture(benchmark::State& state) {
    const std::u16string path = Utf8ToUtf16(g_strThemeFile);
    // Converted ahead of the loop, so that the lookups are timed without the conversion of the
    // names.
    std::vector<std::u16string> names;
    for (const std::string& name : kPictureNames) {
        names.push_back(Utf8ToUtf16(name));
    }
    // Steps through the names and switches the aspect each time: even steps ask for 4:3, odd ones
    // for 16:9. BM_PugixmlFindPicture steps the same way, so both do the same lookups.
    size_t i = 0;
    int found = 0;
    for (auto _ : state) {
        SkinPicture picture;
        const std::u16string aspect = (i & 1) ? u"16:9" : u"4:3";
        // FindPicture returning 0 is counted as a hit.
        found += ThemeCatalog::FindPicture(path, aspect, names[i % names.size()], picture) == 0;
        benchmark::DoNotOptimize(picture);
        ++i;
    }
    // Only a run without a single hit is an error. A staged theme may lack some of the names.
    if (found == 0) {
        state.SkipWithError("no picture found");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(g_strThemeSource);
}

// The same lookup with pugixml: parse the file anew, walk to the picture, read its numbers.
void BM_PugixmlFindPicture(benchmark::State& state) {
    size_t i = 0;
    int found = 0;
    for (auto _ : state) {
        const char* aspect = (i & 1) ? "16:9" : "4:3";
        const std::string& name = kPictureNames[i % kPictureNames.size()];
        pugi::xml_document doc;
        int left = 0;
        if (doc.load_file(g_strThemeFile.c_str())) {
            // pugixml gives an empty node for a failed search, and searching in an empty node
            // gives another, so the single test of `pic` covers a missing section too.
            pugi::xml_node section =
                doc.child("resolution").find_child_by_attribute("resolution1", "type", aspect);
            pugi::xml_node pic =
                section.child("picList").find_child_by_attribute("pic", "name", name.c_str());
            if (pic) {
                // The sum makes use of all five numbers, so that each attribute is really found
                // and converted.
                left = pic.attribute("posL").as_int() + pic.attribute("width").as_int() +
                       pic.attribute("posT").as_int() + pic.attribute("height").as_int() +
                       pic.attribute("numPic").as_int();
                ++found;
            }
        }
        benchmark::DoNotOptimize(left);
        ++i;
    }
    if (found == 0) {
        state.SkipWithError("no picture found");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One pass over 50 MB is long, so a minimum of two seconds is set to get more passes into the
// average.
BENCHMARK(BM_XmlReaderLoadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PugixmlLoadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ThemeFindPicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PugixmlFindPicture)->Unit(benchmark::kMicrosecond);

// The staged default skin when there is one, else a generated one of the same shape.
std::string StagedTheme() {
    // Candidates are tried in order, the environment's directory before the one built in, and the
    // first regular file wins. An empty result tells main to generate a theme.
    std::vector<std::string> candidates;
    if (const char* stage = std::getenv("ZELVO_STAGE_DIR"); stage != nullptr && *stage) {
        candidates.push_back(std::string(stage) + "/theme.xml");
    }
    candidates.push_back(std::string(ZELVO_BENCH_STAGE_DIR) + "/theme.xml");
    for (const std::string& candidate : candidates) {
        if (fs::is_regular_file(candidate)) {
            return candidate;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp fills in the X's in place. `dir` points into it, so it
    // must live until the directory is removed.
    char pattern[] = "/tmp/xmlthemebench.XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
        return 1;
    }
    g_strBigFile = std::string(dir) + "/catalogue.xml";
    WriteCatalogue(g_strBigFile, 50u * 1024 * 1024);
    g_strThemeFile = StagedTheme();
    g_strThemeSource = "staged";
    if (g_strThemeFile.empty()) {
        g_strThemeFile = std::string(dir) + "/theme.xml";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a benchmark opens it.
        std::ofstream(g_strThemeFile, std::ios::binary) << RealisticTheme();
        g_strThemeSource = "generated";
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the catalogue and a generated theme. A staged theme is read where it lies and is not
    // copied here.
    fs::remove_all(dir);
    return 0;
}
