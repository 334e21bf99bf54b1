// Feeds arbitrary page titles and page-pattern lists to the popup's title rules. The input is
// UTF-16LE code units split at U+0000: name, pattern, name, pattern, ..., and the title last.
// The chosen entry must be the first whose pattern occurs; the popup must handle any title.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "client/services/config/ServerConfig.h"
#include "client/skin/MaskDlg.h"
#include "client/skin/PopupDlg.h"
#include "client/skin/SkinWindowHost.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/headless/HeadlessBackend.h"

namespace {

class FuzzHost : public ISkinWindowHost {
public:
    CMaskDlg* GetMaskDlg() const override { return nullptr; }
    void SetPopupOpen(bool) override {}
    const ServerConfig& GetServerConfig() const override { return config; }
    void MarkTicketRegistered() override { ++registrations; }
    void SetAutoRun(bool) override {}

    ServerConfig config;
    int registrations = 0;
};

char g_folder[] = "/tmp/pagetitle-fuzz-XXXXXX";

void RemoveFolder() {
    rmdir(g_folder);
}

// One framework, host and popup for the whole run; kept reachable until the process ends.
struct Harness {
    Harness() {
        if (mkdtemp(g_folder)) {
            std::atexit(RemoveFolder);
            // An empty program folder: no theme, so every skin lookup fails quickly.
            ThemeCatalog::SetProgramFolder(Utf8ToUtf16(g_folder));
        }
        SetSkinWindowHost(&host);
        popup = new CPopupDlg(u"getTicket", nullptr);
        if (!popup->Create(CWindowBase::kTemplateId, nullptr))
            std::abort();
    }
    ui::headless::ScopedHeadless headless;
    FuzzHost host;
    CPopupDlg* popup = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* harness = new Harness();

    std::vector<std::u16string> fields(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0)
            fields.emplace_back();
        else
            fields.back().push_back(unit);
    }
    const std::u16string title = fields.back();
    fields.pop_back();

    ServerConfig& config = harness->host.config;
    config = ServerConfig();
    const size_t pairs = std::min<size_t>(fields.size() / 2, kMaxPagePatterns);
    for (size_t i = 0; i < pairs; ++i)
        config.pagePatterns[i] = {fields[2 * i], fields[2 * i + 1]};
    // Any count, in or out of range, must stay within the list.
    config.count = pairs == 0 && !fields.empty() ? static_cast<int>(fields[0].size()) * 7 - 20
                                                 : static_cast<int>(pairs);

    const int found = FindTitlePattern(config.pagePatterns.data(), config.count, title);
    const int valid = std::clamp(config.count, 0, kMaxPagePatterns);
    if (found < -1 || found >= valid)
        std::abort();
    for (int i = 0; i < (found < 0 ? valid : found); ++i)
        if (title.find(config.pagePatterns[static_cast<size_t>(i)].pattern) != std::u16string::npos)
            std::abort();
    if (found >= 0 &&
        title.find(config.pagePatterns[static_cast<size_t>(found)].pattern) == std::u16string::npos)
        std::abort();

    CPopupDlg& popup = *harness->popup;
    const int before = harness->host.registrations;
    popup.OnTitleChange(CWindowBase::kBrowserId, title);
    popup.OnTitleChange(CWindowBase::kBrowserId, title);
    const int reported = harness->host.registrations - before;
    const bool marked = title.find(CPopupDlg::kRegCompleteMark) != std::u16string::npos;
    // Handled at most once, and reported only for the mark.
    if (reported > 1 || (reported == 1 && !marked))
        std::abort();
    if (reported == 1 && popup.m_strLastTitle != title)
        std::abort();
    return 0;
}
