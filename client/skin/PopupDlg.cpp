/*
 * Turns the document title of the popup's page into actions on the window and its host. A title is
 * matched against the host's page patterns, a match may switch the skin through the base class,
 * and a registration mark in the title is passed on to the host. The last title and last skin name
 * are remembered so that repeated title events do not repeat the work.
 */
#include "client/skin/PopupDlg.h"

#include <algorithm>

#include "client/services/config/ServerConfig.h"
#include "client/skin/SkinWindowHost.h"

using namespace ui;

int FindTitlePattern(const PagePattern* patterns, int count, std::u16string_view title) {
    if (!patterns)
        return -1;
    count = std::clamp(count, 0, kMaxPagePatterns);
    // Order decides between overlapping patterns: with "Reg" at 0 and "RegComplete" at 1, the
    // title "RegComplete" yields 0.
    for (int i = 0; i < count; ++i) {
        if (title.find(patterns[i].pattern) != std::u16string_view::npos)
            return i;
    }
    return -1;
}

CPopupDlg::CPopupDlg(std::u16string prefix, CWnd* pParent)
    : CWindowBase(kTemplateId, std::move(prefix), pParent) {}

CPopupDlg::~CPopupDlg() = default;

BOOL CPopupDlg::OnInitDialog() {
    CWindowBase::OnInitDialog();
    // The base layout hides OK and Cancel but not this text, which the template creates visible.
    if (CWnd* text = GetDlgItem(kNetErrorTextId))
        text->ShowWindow(SW_HIDE);
    return TRUE;
}

void CPopupDlg::OnTitleChange(UINT nID, const std::u16string& text) {
    if (nID != kBrowserId) {
        CWindowBase::OnTitleChange(nID, text);
        return;
    }
    if (text == m_strLastTitle)
        return;

    ISkinWindowHost* host = GetSkinWindowHost();
    // A copy: switching the skin and reporting the registration run the main window's code,
    // which may read its configuration anew.
    std::array<PagePattern, kMaxPagePatterns> patterns{};
    // Stays 0 without a host, so the search returns -1 and the current skin is kept.
    int count = 0;
    if (host) {
        const ServerConfig& config = host->GetServerConfig();
        patterns = config.pagePatterns;
        count = config.count;
    }
    const int found = FindTitlePattern(patterns.data(), count, text);
    if (found >= 0) {
        const std::u16string& name = patterns[static_cast<size_t>(found)].name;
        if (name == m_strSkinName)
            return;
        SwitchSkin(name);
        m_strSkinName = name;
    }
    if (text.find(kRegCompleteMark) != std::u16string::npos) {
        // The host is looked up again: the skin switch may have run the main window's code.
        if (ISkinWindowHost* current = GetSkinWindowHost())
            current->MarkTicketRegistered();
    }
    m_strLastTitle = text;
}

void CPopupDlg::OnNewWindow3(UINT nID, WebView*& ppDisp, bool& cancel, uint32_t flags,
                             const std::u16string& urlContext, const std::u16string& url) {
    if (nID != kBrowserId)
        CWindowBase::OnNewWindow3(nID, ppDisp, cancel, flags, urlContext, url);
}
