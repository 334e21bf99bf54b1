// The updater prompt: one skinned, borderless, always-on-top window centred on the work area
// (moved off the always-on-top windows already there, ui::PlaceClearOf) with two picture
// buttons, set up now (runs the downloaded installer) and ask later (closes). Its skin is the
// theme.xml of the updater's own program folder. User-interface thread only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/skin/WBButton.h"
#include "ui/core/Dialog.h"
#include "ui/core/Types.h"

inline constexpr char16_t kRaveloTitle[] = u"Pinvo 升级";
inline constexpr char16_t kInstallerMissingText[] = u"没有找到升级包，升级失败。";
// The installer that the client copies into the shared data folder before it starts Ravelo.
inline constexpr char16_t kInstallerRelativePath[] = u"/UpgradeSetupFile.exe";

// The program file's name without folder and extension ("Ravelo"): the window's marker property.
std::u16string GetRaveloProgramName();

class CRaveloDlg : public ui::CDialog {
public:
    CRaveloDlg();
    ~CRaveloDlg() override;

    // Places the window and its buttons from the theme; 0, or kResultSkinMissing when MAINBG
    // (picture or image), SETUPNOW or ASKLATER (picture) is missing.
    int ApplySkin(std::u16string_view aspectClass, std::u16string_view themeName);
    void OnSetupNow();
    void OnAskLater();

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;

    // Starts the installer at a full path; the default is RunInstaller. Tests replace it.
    std::function<bool(const std::string&)> m_fnRunInstaller;
    // A packaged client installs the file through the root helper instead (PackagedInstall.h):
    // set by the constructor when Ravelo runs from the package, empty otherwise. Tests set them.
    struct PackagedInstaller {
        std::function<pid_t(const std::string& path)> start;
        std::function<bool(pid_t pid, int& result)> finished;
        std::function<bool()> startInstalledClient;
    };
    PackagedInstaller m_packaged;

    ui::HICON m_hIcon = ui::LoadIcon(128);
    ui::CRect m_rcWindow;
    CWBButton m_btnSetupNow;
    CWBButton m_btnAskLater;
    std::u16string m_strBgFile;
    std::u16string m_strSetupNowFile;
    std::u16string m_strAskLaterFile;
    // "Version <v>" of the verified installer beside the buttons (OfferedVersion.h); empty
    // when the file names no version it can be believed on, and then nothing is drawn.
    std::u16string m_strOfferedVersion;
    ui::CRect m_rcOfferedVersion;

protected:
    int OnCreate(ui::LPCREATESTRUCT lpCreateStruct) override;
    void OnPaint() override;
    ui::HICON OnQueryDragIcon() override;
    ui::BOOL OnEraseBkgnd(ui::Dc* pDC) override;
    ui::BOOL OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnLButtonDown(ui::UINT nFlags, ui::CPoint point) override;
    void OnTimer(ui::UINT_PTR nIDEvent) override;

private:
    // Where the offered version goes: the buttons' row, left of them (client coordinates).
    ui::CRect OfferedVersionRect() const;
    void StartPackagedInstall(const std::string& path);
    // The root helper's answer: the new client starts, or the reason shows; the prompt closes.
    void FinishPackagedInstall(int result);

    // The pkexec process while a packaged install runs (0 otherwise); the buttons wait for it.
    pid_t m_pidInstall = 0;
    // Places `button` at picture `pictureName` and loads its strip; kResultSkinMissing without
    // the picture. A missing image leaves the button without pictures.
    int SkinButton(std::u16string_view aspectClass, std::u16string_view themeName,
                   std::u16string_view pictureName, CWBButton& button, std::u16string& file);
};
