// The staged demo installation is complete: every value the client reads is there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/text/Utf.h"
#include "client/services/config/ServerConfig.h"
#include "client/state/ClientSettings.h"
#include "tests/support/TempDir.h"

using zelvo::test::TempDir;

namespace {

// An unset variable gives an empty string, which each test rejects first, so a run without a
// staged folder fails rather than reading relative paths.
std::u16string StageDir() {
    const char* stage = std::getenv("ZELVO_STAGE_DIR");
    return stage ? Utf8ToUtf16(stage) : std::u16string();
}

TEST(DemoInstall, ServerConfigurationIsCompleteAndPointsAtTheDemoService) {
    ASSERT_FALSE(StageDir().empty());
    TempDir shared;
    ASSERT_FALSE(shared.Path().empty());
    ServerConfigSources sources;
    sources.programFolder = StageDir();
    sources.sharedDataFolder = shared.Path16();
    // A fixed serial replaces the machine's own, so the end of the pcSerial address is known in
    // advance.
    sources.diskSerial = [] { return std::u16string(u"DEMO1"); };
    ServerConfig config;
    ASSERT_EQ(LoadServerConfig(sources, config), 0);
    for (const std::u16string* address : {&config.website, &config.index, &config.logout,
                                          &config.getTicket, &config.pcSerial,
                                          &config.clientVersion}) {
        // With position 0, rfind tests only the start of the string: it returns 0 for a matching
        // prefix and npos otherwise.
        EXPECT_EQ(address->rfind(u"http://127.0.0.1:", 0), 0u) << Utf16ToUtf8(*address);
    }
    // "=DEMO1" has six characters, so this compares the end of the address with the serial
    // supplied above.
    EXPECT_EQ(config.pcSerial.substr(config.pcSerial.size() - 6), u"=DEMO1");
    bool hasError = false;
    for (int i = 0; i < config.count; ++i) {
        // Only the first count entries of pagePatterns are searched, and one named "error" is
        // enough.
        hasError = hasError || config.pagePatterns[static_cast<std::size_t>(i)].name == u"error";
    }
    EXPECT_TRUE(hasError);
}

TEST(DemoInstall, ConfigureHoldsEveryEngineKeyAndTheInstalledVersionIsReadable) {
    ASSERT_FALSE(StageDir().empty());
    SettingsFolders folders;
    folders.programFolder = StageDir();
    const ClientSettings settings(folders, StageDir() + u"/demo/version.ini");
    EXPECT_EQ(settings.ReadInstalledVersion(), u"1.0.0.0");
    std::u16string text;
    EXPECT_TRUE(settings.ReadInstalledVersionText(text));
    EXPECT_TRUE(settings.ReadAutoRunDefault());
    EXPECT_GT(settings.ReadStartDelay(), 0);
    const std::u16string file = settings.ConfigureFile();
    for (const char16_t* key : {u"Server", u"ServerPort", u"LocalPort", u"SupportTime", u"stun1",
                                u"stun2", u"alive", u"Appname"}) {
        // Only the presence of each key is checked; text is overwritten on every turn.
        EXPECT_TRUE(ClientSettings::ReadIniString(file, u"Nexlo", key, text)) << Utf16ToUtf8(key);
    }
    // Server is read again because text holds the value of the last key after the loop.
    ASSERT_TRUE(ClientSettings::ReadIniString(file, u"Nexlo", u"Server", text));
    EXPECT_EQ(text, u"127.0.0.2");
}

}  // namespace
