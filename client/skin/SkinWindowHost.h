// What the skinned windows (HTML windows, the autorun prompt) ask of the application's main
// window: its mask, its popup-open flag, its server configuration, the ticket registration and
// the start-with-Windows setting. User-interface thread only.
#pragma once

struct ServerConfig;
class CMaskDlg;

class ISkinWindowHost {
public:
    virtual ~ISkinWindowHost() = default;
    // The main window's mask window, or null.
    virtual CMaskDlg* GetMaskDlg() const = 0;
    virtual void SetPopupOpen(bool open) = 0;
    // The server configuration the main window read at its creation.
    virtual const ServerConfig& GetServerConfig() const = 0;
    // A popup's page reported that the ticket registration is complete.
    virtual void MarkTicketRegistered() = 0;
    virtual void SetAutoRun(bool on) = 0;
};

// The host the skinned windows use: the one given to SetSkinWindowHost, else the application's
// main window when it is a host (the client's main window is); null when there is neither.
ISkinWindowHost* GetSkinWindowHost();
// Replaces the host (null: back to the application's main window), e.g. for a test.
void SetSkinWindowHost(ISkinWindowHost* host);
