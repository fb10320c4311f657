#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/native_commands.hpp"
#include "tests/lifecycle/failure_text.hpp"
#include "tests/support/files.hpp"

namespace nc = snipdock::native_commands;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using snipdock::testing::failure_text;

namespace {
const Bytes kPngStart = {137, 80, 78, 71, 13, 10, 26, 10};

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class SavePngFile : public ::testing::Test {
protected:
    snipdock::testing::TempDir tmp_;
    const fs::path& dir_ = tmp_.path();
};
}  // namespace

TEST(SavePng, SignatureCheck) {
    Bytes png = kPngStart;
    png.push_back(0);
    Bytes seven(kPngStart.begin(), kPngStart.begin() + 7);
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'};
    EXPECT_TRUE(nc::has_png_signature(kPngStart));
    EXPECT_TRUE(nc::has_png_signature(png));
    EXPECT_FALSE(nc::has_png_signature(seven));
    EXPECT_FALSE(nc::has_png_signature(jpeg));
    EXPECT_FALSE(nc::has_png_signature({}));
}

TEST(SavePng, DialogAnswersBecomeLocalPathsOnlyForLocalFileUrls) {
    struct Case {
        const char* answer;
        std::optional<std::string> path;  // nothing: refused as not local
    };
    const Case cases[] = {
        {"/home/u/shot.png", "/home/u/shot.png"},
        {"file:///home/u/shot.png", "/home/u/shot.png"},
        {"file://localhost/home/u/My%20Shot.png", "/home/u/My Shot.png"},
        {"file://LOCALHOST/tmp/a.png", "/tmp/a.png"},
        {"file://server/share/a.png", std::nullopt},
        {"sftp://host/tmp/a.png", std::nullopt},
        {"file://", std::nullopt},
        {"https://localhost/a.png", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto got = nc::local_save_path(c.answer);
        if (c.path) {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got.value(), fs::path(*c.path));
        } else {
            EXPECT_EQ(failure_text(got), "Save path is not a local filesystem path");
        }
    }
}

TEST(SavePng, ExtensionMustBePngInAnyLetterCase) {
    const std::pair<const char*, bool> cases[] = {
        {"/t/a.png", true}, {"/t/a.PNG", true}, {"/t/a.pNg", true}, {"/t/a", false},
        {"/t/a.jpg", false}, {"/t/a.pngx", false}, {"/t/a.png.txt", false}, {"/t/.png", false},
    };
    for (const auto& [path, ok] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(nc::has_png_extension(path), ok);
    }
}

TEST_F(SavePngFile, WriteReplacesAnExistingFileWholeAndLeavesNoTemporaryFile) {
    fs::path target = dir_ / "shot.PNG";
    std::ofstream(target) << "an older and much longer file content that must not survive";
    Bytes png = kPngStart;
    png.insert(png.end(), {1, 2, 3});
    EXPECT_EQ(failure_text(nc::write_png_file(target, png)), std::nullopt);
    EXPECT_EQ(read_all(target), png);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SavePngFile, WriteFailureNamesTheSystemErrorAndTouchesNothing) {
    fs::path blocker = dir_ / "not-a-dir";
    std::ofstream(blocker) << "x";
    auto missing_dir = failure_text(nc::write_png_file(dir_ / "missing" / "a.png", kPngStart));
    auto under_a_file = failure_text(nc::write_png_file(blocker / "a.png", kPngStart));
    EXPECT_EQ(missing_dir, std::optional<std::string>("Failed to write PNG image: No such file or directory"));
    EXPECT_EQ(under_a_file, std::optional<std::string>("Failed to write PNG image: Not a directory"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}
