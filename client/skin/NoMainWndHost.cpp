// Built without the client's main window: the skinned windows have no host unless one is set.
#include "client/skin/SkinWindowHost.h"

ISkinWindowHost* MainWindowSkinHost();

ISkinWindowHost* MainWindowSkinHost() {
    return nullptr;
}
