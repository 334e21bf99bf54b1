// The common ground of the skin tests: a framework running on the test backend, a temporary
// program folder for theme.xml and its bitmaps, and pixel reads of rendered windows.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/skin/tests/FakeBackend.h"
#include "common/skin/tests/TestBmp.h"
#include "common/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Backend.h"
#include "ui/core/Wnd.h"

namespace skintest {

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        ASSERT_TRUE(ui::InstallBackend(&m_backend));
        ThemeCatalog::SetProgramFolder(Utf8ToUtf16(m_dir.Path()));
    }
    void TearDown() override { ui::UninstallBackend(); }

    void WriteTheme(const std::string& xml) const {
        std::ofstream(m_dir.File("theme.xml"), std::ios::binary | std::ios::trunc) << xml;
    }

    // The window as drawn now, after everything due has run.
    static ui::Image Render(const ui::CWnd& wnd) {
        ui::host::PumpPending();
        ui::Image image;
        EXPECT_TRUE(ui::host::RenderWindow(wnd.GetSafeHwnd(), image));
        return image;
    }
    static ui::COLORREF PixelOf(const ui::Image& image, int x, int y) {
        return ToColorRef(image.At(x, y));
    }

    FakeBackend m_backend;
    TempDir m_dir;
};

}  // namespace skintest
