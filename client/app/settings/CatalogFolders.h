// The settings folders of the running client, taken from the theme catalogue (after
// ThemeCatalog::Initialise) and the platform generation. User-interface thread.
#pragma once

#include "client/app/settings/ClientSettings.h"

SettingsFolders SettingsFoldersFromCatalog();
