// The settings folders of the running client, taken from the theme catalogue (after
// ThemeCatalog::Initialise) and the platform generation. User-interface thread.
#pragma once

#include "client/state/ClientSettings.h"

SettingsFolders SettingsFoldersFromCatalog();
