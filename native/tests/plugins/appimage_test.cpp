#include "plugins/support/appimage.hpp"

#include <gtest/gtest.h>

#include "tests/plugins/plugin_call.hpp"

namespace snipdock::plugins::support {
namespace {

namespace fs = std::filesystem;

// An image file, its mount with the program inside, and the program a plain
// install has elsewhere; the facts of each case are made from these.
class RunningAppImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(mount() / "usr" / "bin");
        fs::create_directories(plain().parent_path());
        fs::create_directories(root() / "mount_abcdef");
        for (const auto& file : {image(), inside(), plain(), root() / "mount_abcdef" / "snipdock"}) testing::write_text(file, "x");
        fs::create_symlink(image(), root() / "link.AppImage");
    }
    fs::path root() const { return tmp_.path(); }
    fs::path image() const { return root() / "SnipDock.AppImage"; }
    fs::path mount() const { return root() / "mount_abc"; }
    fs::path inside() const { return mount() / "usr" / "bin" / "snipdock"; }
    fs::path plain() const { return root() / "usr" / "bin" / "snipdock"; }

private:
    testing::TempDir tmp_;
};

TEST_F(RunningAppImageTest, OnlyTheProgramInsideTheMountOfAnAppImageBuildIsTheImagesProgram) {
    const std::optional<std::string> appimage = "appimage";
    struct Case {
        const char* what;
        LaunchFacts facts;
        bool ours;
    };
    const Case cases[] = {
        {"the image's own program", {image().string(), mount().string(), inside(), appimage}, true},
        {"the image reached through a link", {(root() / "link.AppImage").string(), mount().string(), inside(), appimage}, true},
        {"a plain program that inherited both variables", {image().string(), mount().string(), plain(), appimage}, false},
        {"no APPDIR", {image().string(), std::nullopt, inside(), appimage}, false},
        {"no APPIMAGE", {std::nullopt, mount().string(), inside(), appimage}, false},
        {"a relative APPIMAGE", {"SnipDock.AppImage", mount().string(), inside(), appimage}, false},
        {"an APPIMAGE that does not exist", {(root() / "gone.AppImage").string(), mount().string(), inside(), appimage}, false},
        {"an APPIMAGE that is a folder", {mount().string(), mount().string(), inside(), appimage}, false},
        // A mount whose name begins like ours is not ours.
        {"a sibling mount sharing the name's start",
         {image().string(), mount().string(), root() / "mount_abcdef" / "snipdock", appimage}, false},
        {"the mount point itself as the program", {image().string(), mount().string(), mount(), appimage}, false},
        {"an executable built for a Debian package", {image().string(), mount().string(), inside(), "deb"}, false},
        {"an executable without a package form", {image().string(), mount().string(), inside(), std::nullopt}, false},
    };
    for (const auto& c : cases) {
        auto found = running_appimage(c.facts);
        EXPECT_EQ(found.has_value(), c.ours) << c.what;
        // The path as the environment names it: a login entry keeps working
        // when the link is pointed at a newer image.
        if (found && c.ours) {
            EXPECT_EQ(found->string(), *c.facts.appimage) << c.what;
        }
    }
}

}  // namespace
}  // namespace snipdock::plugins::support
