/*
 * Gathers the folders and the platform generation into one value for the settings store; the
 * catalogue must be initialised first, and later changes to it do not reach the returned copy.
 */
#include "client/state/CatalogFolders.h"

#include "base/platform/PlatformGeneration.h"
#include "client/state/AutostartOverride.h"
#include "common/theme/ThemeCatalog.h"

SettingsFolders SettingsFoldersFromCatalog() {
    SettingsFolders folders;
    folders.programFolder = ThemeCatalog::GetProgramFolder();
    folders.userDataFolder = ThemeCatalog::GetUserDataFolder();
    folders.sharedDataFolder = ThemeCatalog::GetSharedDataFolder();
    folders.commonAppDataFolder = DefaultCommonAppDataFolder();
    folders.platformGeneration = GetPlatformGeneration();
    folders.autostartFolder = DefaultAutostartFolder();
    return folders;
}
