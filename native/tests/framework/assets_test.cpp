/*
 * Lays out a small site in a temporary directory before the test and checks which request paths
 * `serve` answers, and with what content type. One file is placed beside the served root, so paths
 * that climb out of it name something real.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/directory_assets.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using snipdock::framework::DirectoryAssets;

class DirectoryAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base_ / "dist/assets");
        write(base_ / "dist/index.html", "<html></html>");
        write(base_ / "dist/assets/app b.js", "js");
        // It exists on disk, so an empty answer for the `..` paths can't be put down to a missing
        // file.
        write(base_ / "secret.txt", "do not serve");
    }
    static void write(const fs::path& p, const std::string& s) { snipdock::testing::write_text(p, s); }
    snipdock::testing::TempDir tmp_;
    // Must stay below `tmp_`: members are initialized in declaration order, and this reference is
    // bound through it.
    const fs::path& base_ = tmp_.path();
};

TEST_F(DirectoryAssetsTest, ServesFilesWithTheirTypes) {
    DirectoryAssets assets(base_ / "dist");
    struct Case {
        const char* path;
        const char* type;  // nullptr: not served
    };
    const Case cases[] = {
        {"/", "text/html"},
        {"", "text/html"},
        {"/index.html", "text/html"},
        {"/assets/app%20b.js", "text/javascript"},
        {"/assets/missing.js", nullptr},
        {"/../secret.txt", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/assets/../../secret.txt", nullptr},
        {"/assets", nullptr},
    };
    for (const auto& c : cases) {
        auto r = assets.serve(c.path);
        if (!c.type) {
            EXPECT_FALSE(r.has_value()) << c.path;
        } else {
            ASSERT_TRUE(r.has_value()) << c.path;
            EXPECT_EQ(r->content_type, c.type) << c.path;
        }
    }
}
