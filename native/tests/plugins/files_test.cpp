/*
 * Checks the file helpers against real files in a temporary directory that each test makes for
 * itself: the durable write, the private directory creation and the optional read. The checks look
 * at what is left on disk, such as content, permission bits and stray entries, as well as at
 * returned values and thrown errors.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "plugins/support/files.hpp"
#include "tests/plugins/plugin_call.hpp"

namespace snipdock::plugins {
namespace {

namespace fs = std::filesystem;

TEST(DurableWriteTest, ReplacesContentWithThePrivateModeWhateverTheUmask) {
    testing::TempDir tmp;
    auto file = tmp.path() / "app-store.json";
    // With a mask of 0 nothing is taken off a requested mode, so the 0600 below cannot be the
    // umask's doing. The mask belongs to the whole process, so it is put back before the checks.
    mode_t old = umask(0);
    testing::write_text(file, "old");
    fs::permissions(file, fs::perms(0666));
    support::write_file_durably(file, "{\"new\": \"content\"}", 0600);
    umask(old);
    EXPECT_EQ(testing::read_text(file), "{\"new\": \"content\"}");
    EXPECT_EQ(testing::mode_of(file), 0600u);
    // Exactly one entry may remain: a temporary file left beside the target fails the test.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(tmp.path())) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{file});
}

TEST(DurableWriteTest, FailureNamesTheFileAndLeavesNothing) {
    testing::TempDir tmp;
    auto file = tmp.path() / "missing-dir" / "app-store.json";
    try {
        support::write_file_durably(file, "x", 0600);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(EnsureDirTest, CreatesPrivateDirectoriesAndNarrowsOnlyWhenAsked) {
    testing::TempDir tmp;
    auto nested = tmp.path() / "a" / "b" / "dev.snipdock.app";
    support::ensure_dir(nested, 0700, true);
    EXPECT_EQ(testing::mode_of(tmp.path() / "a"), 0700u);
    EXPECT_EQ(testing::mode_of(nested), 0700u);

    struct Case {
        bool restrict_existing;
        unsigned expected;
    };
    // Both directories start at 0755: the flag turns one into 0700, and without it the other stays
    // 0755.
    for (const Case c : {Case{true, 0700u}, Case{false, 0755u}}) {
        auto dir = tmp.path() / (c.restrict_existing ? "narrowed" : "shared");
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms(0755));
        support::ensure_dir(dir, 0700, c.restrict_existing);
        EXPECT_EQ(testing::mode_of(dir), c.expected) << dir;
    }

    testing::write_text(tmp.path() / "plain-file", "x");
    EXPECT_THROW(support::ensure_dir(tmp.path() / "plain-file" / "sub", 0700, true), std::runtime_error);
}

TEST(ReadFileTest, MissingIsNothingButUnreadableIsAnError) {
    testing::TempDir tmp;
    EXPECT_EQ(support::read_file_if_exists(tmp.path() / "absent"), std::nullopt);
    // The explicit length 3 keeps the NUL; from the literal alone the string would be just "a".
    testing::write_text(tmp.path() / "present", std::string("a\0b", 3));
    EXPECT_EQ(support::read_file_if_exists(tmp.path() / "present"), std::string("a\0b", 3));
    EXPECT_THROW(support::read_file_if_exists(tmp.path()), std::runtime_error);  // a directory
}

}  // namespace
}  // namespace snipdock::plugins
