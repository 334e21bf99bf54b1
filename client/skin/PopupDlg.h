// The HTML window the main window opens (the "getTicket" window and every window a page of the
// main browser asks for): a CWindowBase whose page switches the skin through its document title
// (the first page-pattern entry whose pattern the title contains names the new prefix) and
// reports a finished ticket registration ("RegComplete"). User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "client/skin/WindowBase.h"

struct PagePattern;

// The page-pattern entry a title selects: the index of the first of `count` entries whose
// pattern occurs in `title` (case-sensitive; an empty pattern occurs in every title), or -1.
// A count beyond the list or below zero is clamped to it.
int FindTitlePattern(const PagePattern* patterns, int count, std::u16string_view title);

class CPopupDlg : public CWindowBase {
public:
    static constexpr std::u16string_view kRegCompleteMark = u"RegComplete";

    CPopupDlg(std::u16string prefix, ui::CWnd* pParent);
    ~CPopupDlg() override;

    ui::BOOL OnInitDialog() override;
    void OnTitleChange(ui::UINT nID, const std::u16string& text) override;
    // A page of the popup asking for a window gets the browser's own default window.
    void OnNewWindow3(ui::UINT nID, ui::WebView*& ppDisp, bool& cancel, uint32_t flags,
                      const std::u16string& urlContext, const std::u16string& url) override;

    std::u16string m_strLastTitle;  // the last title that was handled; empty at first
    std::u16string m_strSkinName;   // the prefix a title last switched the skin to; empty at first
};
