// The indicator backend's pieces that need no desktop: finding the library
// and keeping the icon file private.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "src/tray_indicator.hpp"
#include "tests/support/files.hpp"

namespace ind = snipdock::tray_indicator;
namespace fs = std::filesystem;
using snipdock::testing::ScopedEnv;
using snipdock::testing::TempDir;

namespace {
// Returns the permission bits together with setuid, setgid and sticky, with the file type masked
// off, so comparing with 0600 also fails when one of those extra bits is set.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // A failed `stat` fails the test but does not stop it; the zeroed struct then gives mode 0.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(TrayIndicatorLibrary, SaysForEachCandidateWhyThereIsNoTray) {
    const char* absent[] = {"libsnipdock-absent-indicator-a.so.1", "libsnipdock-absent-indicator-b.so.1"};
    auto none = ind::load_indicator(absent);
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().find("no indicator library is available"), std::string::npos) << none.error();
    EXPECT_NE(none.error().find("libsnipdock-absent-indicator-a.so.1"), std::string::npos) << none.error();
    EXPECT_NE(none.error().find("libsnipdock-absent-indicator-b.so.1"), std::string::npos) << none.error();

    // A library that loads but is not an indicator is passed over.
    const char* not_indicator[] = {"libc.so.6"};
    // The C library can be loaded, so this gets as far as the symbol lookup: the error must name
    // both the library and the function it lacks.
    auto wrong = ind::load_indicator(not_indicator);
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().find("libc.so.6 has no app_indicator_new_with_path"), std::string::npos) << wrong.error();
}

TEST(TrayIndicatorLibrary, FallsBackToTheNextCandidate) {
    // The build machine has the maintained library (the bootstrap installs it).
    const char* names[] = {"libsnipdock-absent-indicator.so.1", ind::kIndicatorLibraries[0]};
    auto api = ind::load_indicator(names);
    ASSERT_TRUE(api.ok()) << api.error();
    // The second name is reported, which shows that the absent first one did not end the search.
    EXPECT_EQ(api.value()->library, ind::kIndicatorLibraries[0]);
    EXPECT_NE(api.value()->create, nullptr);
    EXPECT_NE(api.value()->set_title, nullptr);
    EXPECT_NE(api.value()->set_label, nullptr);
}

TEST(TrayIconFile, LivesUnderTheRuntimeDirectoryElseTheCache) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").string());
    struct Case {
        std::optional<std::string> runtime;
        fs::path want;
    };
    // Of these values only the absolute runtime directory is used. Unset, empty and relative ones
    // lead to the cache: with `relative/run` the result is `cache/dev.snipdock.app` under the
    // temporary home, not a path below the working directory.
    const Case cases[] = {
        {(home.path() / "run").string(), home.path() / "run" / "dev.snipdock.app"},
        {std::nullopt, home.path() / "cache" / "dev.snipdock.app"},
        {"", home.path() / "cache" / "dev.snipdock.app"},
        {"relative/run", home.path() / "cache" / "dev.snipdock.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime.value_or("(unset)"));
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(ind::icon_directory("dev.snipdock.app"), c.want);
    }
}

TEST(TrayIconFile, IsPrivateToTheUserAlsoInAWiderExistingDirectory) {
    TempDir root;
    // Neither this directory nor its parent exists yet, so the write has to create both.
    const auto fresh = root.path() / "fresh" / "dev.snipdock.app";
    const auto wide = root.path() / "wide";
    fs::create_directories(wide);
    // The directory and the old file in it are both opened to mode 0777. The 0700 and 0600
    // expected below therefore show that existing modes are tightened, not just chosen on
    // creation.
    fs::permissions(wide, fs::perms::all);
    std::ofstream(wide / "snipdock-tray.png") << "an older icon";
    fs::permissions(wide / "snipdock-tray.png", fs::perms::all);

    for (const auto& dir : {fresh, wide}) {
        SCOPED_TRACE(dir.string());
        const auto file = ind::write_icon_file(dir, "\x89PNG image bytes");
        EXPECT_EQ(file, dir / "snipdock-tray.png");
        EXPECT_EQ(read_all(file), "\x89PNG image bytes");
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(mode_of(dir), 0700u);
    }
}

// The failure goes into a crash report: it names the step and the kind of
// error, never a path (which may hold the user's home directory).
TEST(TrayIconFile, AFailedWriteNamesTheKindOfErrorWithoutAPath) {
    TempDir home;
    const fs::path blocker = home.path() / "a-file";
    std::ofstream(blocker) << "in the way";
    // The first directory would lie below a regular file, which the system answers with "Not a
    // directory". The second has a component of 300 characters, past the 255-byte limit for a name
    // on the usual Linux file systems. Both arrive through `XDG_RUNTIME_DIR`, and both errors must
    // name the same step before the system's wording.
    struct Case {
        const char* what;
        fs::path runtime_dir;
        std::string error;
    } cases[] = {
        {"a file where a directory belongs", blocker / "run",
         "the icon file could not be written: Not a directory"},
        {"a name the file system refuses", home.path() / std::string(300, 'n'),
         "the icon file could not be written: File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir.string());
        auto placed = ind::place_icon_file("dev.snipdock.app", "\x89PNG image bytes");
        ASSERT_FALSE(placed.ok());
        EXPECT_EQ(placed.error(), c.error);
        EXPECT_EQ(placed.error().find(home.path().string()), std::string::npos);
    }
    // With a usable runtime directory the same call succeeds, so the failures above came from the
    // directories.
    ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().string());
    auto placed = ind::place_icon_file("dev.snipdock.app", "\x89PNG image bytes");
    ASSERT_TRUE(placed.ok()) << placed.error();
    // The result is the directory, whereas `write_icon_file` returns the file, so the file name is
    // added before reading.
    EXPECT_EQ(placed.value(), home.path() / "dev.snipdock.app");
    EXPECT_EQ(read_all(placed.value() / "snipdock-tray.png"), "\x89PNG image bytes");
}
