// The common ground of the skin tests: the framework on the headless backend, a temporary
// program folder for theme.xml and its bitmaps, and pixel reads of rendered windows.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "tests/support/Bmp.h"
#include "tests/support/TempDir.h"
#include "ui/core/Backend.h"
#include "ui/core/Wnd.h"
#include "ui/headless/HeadlessBackend.h"

namespace skintest {

using zelvo::test::ToColorRef;
using zelvo::test::WriteBmp;

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        ASSERT_TRUE(m_headless.Installed());
        ThemeCatalog::SetProgramFolder(Utf8ToUtf16(m_dir.Path()));
    }

    ui::headless::HeadlessBackend& Backend() { return m_headless.backend; }

    void WriteTheme(const std::string& xml) const {
        std::ofstream(m_dir.Path("theme.xml"), std::ios::binary | std::ios::trunc) << xml;
    }

    // The window as drawn now, after everything due has run.
    ui::Image Render(const ui::CWnd& wnd) {
        Backend().RunPending();
        ui::Image image;
        EXPECT_TRUE(ui::headless::HeadlessBackend::Render(wnd, image));
        return image;
    }
    static ui::COLORREF PixelOf(const ui::Image& image, int x, int y) {
        return ToColorRef(image.At(x, y));
    }

    zelvo::test::TempDir m_dir{"skintest"};
    // Windows of the derived fixtures go before the framework does.
    ui::headless::ScopedHeadless m_headless;
};

}  // namespace skintest
