/*
 * Checks that debug lines reach an installed sink formatted, that a long one is cut to 1023
 * characters, and that nothing arrives once an empty sink is set.
 */
#include "engine/src/DebugLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(DebugLog, SinkReceivesFormattedLinesCutAtTheBufferSize) {
    std::vector<std::string> lines;
    nexlo::SetDebugSink([&](std::string_view l) { lines.emplace_back(l); });
    nexlo::DebugLine("登录服务器 %s:%d", "127.0.0.2", 8000);
    nexlo::DebugLine("%s", std::string(5000, 'x').c_str());
    nexlo::SetDebugSink({});
    nexlo::DebugLine("not captured");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "登录服务器 127.0.0.2:8000");
    EXPECT_EQ(lines[1].size(), 1023u);
}
