/*
 * Drives the store plugin through its text commands and checks the answers against what is on
 * disk. A command goes from the fixture through the shared call helper into the plugin's handler,
 * and its reply comes back in the returned Call. Values live in memory after a set and reach the
 * file with a save, so tests look at the file before and after that step. A new StoreFile or
 * plugin on the same path plays the part of a restarted program. Other tests use StoreFile,
 * read_store_value and store_directory directly, and the last one kills a forked child to see what
 * a save leaves behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plugins/store/store.hpp"
#include "plugins/support/files.hpp"
#include "tests/plugins/plugin_call.hpp"

namespace snipdock::plugins {
namespace {

using framework::Json;
using testing::call;
using testing::TempDir;

// Gives each test its own temporary tree and a plugin working in it. The members are built in the
// order they are declared, and each path is derived from the one above it, so the order must stay.
class StoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Only a path: the fixture does not create the directory. Tests that need it create it
    // themselves, and others rely on its absence to see whether the store made it.
    std::filesystem::path dir = tmp.path() / "data" / "dev.snipdock.app";
    std::filesystem::path file = dir / "app-store.json";
    // Made before the store directory exists. Tests write the file afterwards and expect the first
    // command to find it, so the plugin must not settle the store's content at this point.
    std::shared_ptr<framework::Plugin> plugin = store::make_plugin(dir);

    // Runs one command on the fixture's plugin. An argument list without a path gets the usual
    // file name, while one that brings its own path, even a wrong one, keeps it; the bad path
    // cases depend on that.
    testing::Call run(const std::string& command, Json args) {
        if (!args.contains("path")) args["path"] = "app-store.json";
        return call(*plugin, command, std::move(args));
    }
};

TEST_F(StoreTest, SavedValuesSurviveAFreshLoadAndTheFileIsPrivate) {
    ASSERT_TRUE(run("load", {}).ok());
    // The value is a string that happens to contain JSON. It has to come back as the same string,
    // not as a parsed object.
    ASSERT_TRUE(run("set", {{"key", "settings-store"}, {"value", R"({"state":{"stayOnTop":false},"version":0})"}}).ok());
    ASSERT_TRUE(run("set", {{"key", "scratchpad-store"}, {"value", "notes \"quoted\"\nline"}}).ok());
    // A set changes only the values in memory, so without a save there is no file yet.
    EXPECT_FALSE(std::filesystem::exists(file)) << "set alone must not write";
    auto saved = run("save", {});
    ASSERT_TRUE(saved.ok()) << saved.error();

    // Both modes are needed: the file is readable by its owner alone, and the directory, which the
    // save had to create, cannot be listed by others.
    EXPECT_EQ(testing::mode_of(file), 0600u);
    EXPECT_EQ(testing::mode_of(dir), 0700u);
    // The store file must be the only entry, so a temporary file that the save did not rename or
    // remove shows up here.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), "app-store.json") << "temporary file left behind";

    // This object shares nothing with the plugin, so what it returns can only have come from the
    // file.
    store::StoreFile fresh(file);
    EXPECT_EQ(fresh.get("scratchpad-store"), Json("notes \"quoted\"\nline"));
    EXPECT_EQ(fresh.get("settings-store"), Json(R"({"state":{"stayOnTop":false},"version":0})"));
    EXPECT_EQ(store::read_store_value(file, "settings-store"), Json(R"({"state":{"stayOnTop":false},"version":0})"));
}

TEST_F(StoreTest, GetDeleteAndDefaults) {
    std::filesystem::create_directories(dir);
    testing::write_text(file, R"({"kept": "from file"})");
    // Defaults fill gaps and do not replace anything: kept is in the file and stays "from file",
    // while fresh is missing there and becomes "default".
    ASSERT_TRUE(run("load", {{"defaults", {{"kept", "default"}, {"fresh", "default"}}}}).ok());
    EXPECT_EQ(run("get", {{"key", "kept"}}).value(), "from file");
    EXPECT_EQ(run("get", {{"key", "fresh"}}).value(), "default");
    // An absent key is a successful answer holding null, not a rejection.
    EXPECT_TRUE(run("get", {{"key", "absent"}}).value().is_null());
    // The answer tells whether the key was there, so the first delete gives true and the second,
    // for the same key, gives false.
    EXPECT_EQ(run("delete", {{"key", "kept"}}).value(), true);
    EXPECT_EQ(run("delete", {{"key", "kept"}}).value(), false);
    ASSERT_TRUE(run("save", {}).ok());
    // The default for fresh was never set by a command, yet the save writes it; kept is gone
    // because it was deleted.
    EXPECT_EQ(Json::parse(testing::read_text(file)), Json({{"fresh", "default"}}));
}

TEST_F(StoreTest, ExistingDirectoryIsNarrowedToOwnerOnly) {
    std::filesystem::create_directories(dir);
    // Sets the mode explicitly, because what create_directories gives depends on the umask. The
    // save must then turn 0755 into 0700.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    ASSERT_TRUE(run("set", {{"key", "k"}, {"value", "v"}}).ok());
    ASSERT_TRUE(run("save", {}).ok());
    EXPECT_EQ(testing::mode_of(dir), 0700u);
}

// A file that cannot be parsed is reported, kept byte for byte, and never
// replaced by an empty store, whatever the page does next.
TEST_F(StoreTest, CorruptFileIsReportedAndNeverOverwritten) {
    struct Case {
        const char* text;
        const char* problem;  // part of the message
    };
    const Case cases[] = {
        {"{\"settings-store\": \"x\",", "is not valid JSON"},
        {"{not json}", "is not valid JSON"},
        {"", "is not valid JSON"},
        // A number beyond a double's range: the JSON reader fails on it with
        // an error of another kind than for bad syntax (found by fuzzing).
        {"{\"settings-store\": \"x\", \"n\": 1e400}", "is not valid JSON"},
        {"[\"settings-store\"]", "holds an array instead of a JSON object"},
        {"\"just text\"", "holds a string instead of a JSON object"},
        {"42", "holds a number instead of a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::filesystem::create_directories(dir);
        testing::write_text(file, c.text);
        // A new plugin for each case, so that nothing it remembers of the previous case's file can
        // decide the outcome.
        plugin = store::make_plugin(dir);

        auto load = run("load", {});
        EXPECT_FALSE(load.ok());
        // The message must carry three things: which file is affected, what is wrong with it, and
        // that it will be left alone.
        EXPECT_NE(load.error().find(file.string()), std::string::npos) << load.error();
        EXPECT_NE(load.error().find(c.problem), std::string::npos) << load.error();
        EXPECT_NE(load.error().find("will not be overwritten"), std::string::npos) << load.error();

        // Changes and reads are refused as well as the load. If a set were accepted on top of an
        // unreadable file, a later save would have an almost empty store to write over it.
        EXPECT_FALSE(run("set", {{"key", "k"}, {"value", "v"}}).ok());
        EXPECT_FALSE(run("get", {{"key", "k"}}).ok());
        EXPECT_FALSE(run("delete", {{"key", "k"}}).ok());
        auto save = run("save", {});
        EXPECT_FALSE(save.ok());
        EXPECT_NE(save.error().find(c.problem), std::string::npos) << save.error();

        // Compared after the load, the three refused commands and the save, so none of them may
        // have touched a byte.
        EXPECT_EQ(testing::read_text(file), c.text);
        // Some of these texts do contain the key, even with a complete value before the damage,
        // but nothing is salvaged from a file that does not parse as a whole.
        EXPECT_EQ(store::read_store_value(file, "settings-store"), std::nullopt);
    }
}

// A store file holds the user's notes and session: what is wrong with it is
// told by key and byte, never by quoting it, and briefly whatever its size.
TEST_F(StoreTest, CorruptFileMessageNamesKeyAndByteButNoContent) {
    const std::string secret = "MY-SECRET-NOTE";
    // Repeats the 15 bytes of the marker and a blank until there are at least 2,000,000, which
    // takes 133,334 rounds and gives 2,000,010 bytes.
    const std::string long_secret = [&] {
        std::string s;
        while (s.size() < 2'000'000) s += secret + " ";
        return s;
    }();
    struct Case {
        std::string text;
        std::string where;      // part of the message
        std::string at;         // the byte the message must name: the one after this text
        bool at_end = false;    // or the end of the file
    };
    // Ends just after the opening quote of the second value, so whatever a case appends lies
    // inside that string until it closes the quote itself.
    const std::string head = R"({"settings-store":"{}","scratchpad-store":")";
    // The cases cover files cut off inside a value, broken syntax inside, between and after
    // values, and a number out of range. A key may be named in the message only if it does not
    // itself hold note text: the one made from the marker must be reported as not shown.
    const Case cases[] = {
        {head + secret + " cut off here", R"(ends before its JSON is complete, in the value of key "scratchpad-store")", "", true},
        {head + long_secret, R"(ends before its JSON is complete, in the value of key "scratchpad-store")", "", true},
        {head + long_secret + "\"", R"(ends before its JSON is complete, in the value of key "scratchpad-store")", "", true},
        // Escapes, the way a note's own JSON text sits inside the store: they hide no quote from the search.
        {R"({"settings-store":"{\"a\":\"x\\\"y\"}","scratchpad-store":"{\"notes\":[\")" + secret + R"(\nline\\)",
         R"(ends before its JSON is complete, in the value of key "scratchpad-store")", "", true},
        {R"({"settings-store":"{}","scratchpad-store": )" + secret + "}", R"(a syntax error, in the value of key "scratchpad-store")", R"("scratchpad-store": )"},
        {head + secret + "\xff\xfe" + long_secret + "\"}", R"(a syntax error, in the value of key "scratchpad-store")", head + secret},
        {R"({"settings-store":"{}", )" + secret + ": 1}", R"(a syntax error, after the value of key "settings-store")", R"({"settings-store":"{}", )"},
        {R"({")" + secret + " with blanks\": tru}", "a syntax error, in the value of a key that is not shown", R"(with blanks": tru)"},
        {R"({"n": 1e400, "s": ")" + secret + "\"}", R"(a number too large to read, in the value of key "n")", R"({"n": 1e40)"},
        {R"({"settings-store":"{}"} )" + secret, "a syntax error, outside its top-level object", R"({"settings-store":"{}"} )"},
    };
    for (const auto& c : cases) {
        // Shortened because some texts are about two million bytes long and would flood the test
        // output.
        SCOPED_TRACE(c.text.substr(0, 80));
        std::filesystem::create_directories(dir);
        testing::write_text(file, c.text);
        plugin = store::make_plugin(dir);

        auto load = run("load", {});
        ASSERT_FALSE(load.ok());
        const std::string message = load.error();
        EXPECT_EQ(message.find("SECRET"), std::string::npos) << message.substr(0, 500);
        // The bound does not grow with the file: about two megabytes of input still have to give a
        // message of under 300 bytes plus the path.
        EXPECT_LT(message.size(), 300 + file.string().size()) << message.substr(0, 500);
        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.where), std::string::npos) << message;
        // Works out the expected position counting from zero. For the number 1e400 the text before
        // its last digit is 10 bytes long and starts at 0, so the message must say byte 10. A file
        // that simply ends is reported at its full size.
        const std::size_t byte = c.at_end ? c.text.size() : c.text.find(c.at) + c.at.size();
        EXPECT_NE(message.find("at byte " + std::to_string(byte) + " of " + std::to_string(c.text.size())),
                  std::string::npos)
            << message;
        EXPECT_EQ(testing::read_text(file), c.text);
    }
}

// A save killed half way leaves its temporary file, a whole copy of the
// user's notes: the next start that reads the store removes it, and only
// files the store itself would have named that way.
TEST_F(StoreTest, LoadRemovesTheLeftoverTemporaryFilesOfItsFileOnly) {
    std::filesystem::create_directories(dir);
    testing::write_text(file, R"({"k": "v"})");
    // Both names are the store's file name, then .tmp-, then two runs of digits joined by a dash,
    // which is the pattern the cleanup may remove.
    const char* leftovers[] = {"app-store.json.tmp-4242-0", "app-store.json.tmp-1-17"};
    // Each name misses the pattern in one way: no numbers, one number, a letter in place of a
    // number, something after the numbers, or another file name in front.
    const char* kept[] = {"app-store.json.tmp-", "app-store.json.tmp-12", "app-store.json.tmp-12-x",
                          "app-store.json.tmp-1-2.bak", "app-store.json.tmp-a-1", "other.json.tmp-1-2",
                          "app-store.json.bak", "xapp-store.json.tmp-1-2"};
    for (auto name : leftovers) testing::write_text(dir / name, "{\"k\": \"old\"}");
    for (auto name : kept) testing::write_text(dir / name, "mine");
    // A directory and a symbolic link whose names do fit the pattern. They have to stay, because
    // only regular files are leftovers of a save.
    std::filesystem::create_directories(dir / "app-store.json.tmp-7-7");
    std::filesystem::create_symlink(dir / "app-store.json.bak", dir / "app-store.json.tmp-8-8");

    // While the store cannot be read nothing beside it is touched.
    testing::write_text(file, "{broken");
    // With the main file broken, a leftover may be the only good copy of the notes, so a failed
    // load must not remove it.
    EXPECT_FALSE(run("load", {}).ok());
    for (auto name : leftovers) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;

    testing::write_text(file, R"({"k": "v"})");
    ASSERT_TRUE(run("load", {}).ok());
    for (auto name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    // The .bak file is also what the symbolic link points to, so reading it here shows that the
    // cleanup did not follow the link either.
    for (auto name : kept) EXPECT_EQ(testing::read_text(dir / name), "mine") << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "app-store.json.tmp-7-7"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "app-store.json.tmp-8-8"));
    EXPECT_EQ(run("get", {{"key", "k"}}).value(), "v");
}

TEST_F(StoreTest, RepairedFileLoadsOnTheNextUse) {
    std::filesystem::create_directories(dir);
    testing::write_text(file, "{broken");
    EXPECT_FALSE(run("load", {}).ok());
    testing::write_text(file, R"({"k": "v"})");
    // Works without another load command: the earlier failure is not remembered, and the next
    // command that needs the store reads the file again.
    EXPECT_EQ(run("get", {{"key", "k"}}).value(), "v");
}

TEST_F(StoreTest, BadArgumentsAreRefusedWithTheirKey) {
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    // A key must be text, and so must a value. A path must be a plain file name: a parent step, an
    // absolute path, a leading dot, a subdirectory and an empty name are refused. Defaults must be
    // an object, and the number in it is refused as well. Both forms of autoSave are refused.
    const Case cases[] = {
        {"set", {{"key", 5}, {"value", "v"}}, "key"},
        {"set", {{"key", nullptr}, {"value", "v"}}, "key"},
        {"set", {{"value", "v"}}, "key"},
        {"set", {{"key", "k"}, {"value", 5}}, "value"},
        {"set", {{"key", "k"}, {"value", true}}, "value"},
        {"set", {{"key", "k"}, {"value", nullptr}}, "value"},
        {"set", {{"key", "k"}, {"value", {{"nested", "object"}}}}, "value"},
        {"set", {{"key", "k"}}, "value"},
        {"get", {{"key", Json::array({"k"})}}, "key"},
        {"delete", {{"key", 1.5}}, "key"},
        {"get", {{"path", 7}, {"key", "k"}}, "path"},
        {"get", {{"path", "../app-store.json"}, {"key", "k"}}, "path"},
        {"get", {{"path", "/etc/passwd"}, {"key", "k"}}, "path"},
        {"get", {{"path", ".hidden"}, {"key", "k"}}, "path"},
        {"get", {{"path", "sub/app-store.json"}, {"key", "k"}}, "path"},
        {"get", {{"path", ""}, {"key", "k"}}, "path"},
        {"load", {{"defaults", "not an object"}}, "defaults"},
        {"load", {{"defaults", {{"k", 1}}}}, "defaults"},
        {"load", {{"autoSave", true}}, "autoSave"},
        {"load", {{"autoSave", 100}}, "autoSave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto result = run(c.command, c.args);
        EXPECT_FALSE(result.ok());
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix. The reason after the colon is left open.
        EXPECT_EQ(result.error().rfind(std::string("invalid args `") + c.key + "` for command `plugin:store|" +
                                           c.command + "`: ",
                                       0),
                  0u)
            << result.error();
    }
    // An absolute path must not be re-rooted below the temporary directory either.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "etc"));
    EXPECT_FALSE(std::filesystem::exists(dir)) << "refused calls must not create anything";
}

TEST_F(StoreTest, UnknownCommandIsNotFound) {
    // The helper leaves found false only when the handler returns false without throwing, so this
    // tells an unknown command from a failed one. Command names are case-sensitive: Save is not
    // save.
    EXPECT_FALSE(run("clear", {}).found);
    EXPECT_FALSE(run("Save", {}).found);
}

TEST_F(StoreTest, FailedSaveKeepsTheValuesForTheNextSave) {
    store::StoreFile s(file);
    s.set("prompts-store-v4", "prompts");
    // Something that is not a directory now stands where the store directory
    // belongs: the save cannot happen.
    std::filesystem::create_directories(dir.parent_path());
    // A regular file under the directory's name makes creating the directory fail, and unlike a
    // permission change it does so for root too.
    testing::write_text(dir, "x");
    try {
        s.save();
        // Only records the failure and does not jump out, so the rest of the test still runs.
        ADD_FAILURE() << "save reported success without a file";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to save store app-store.json"), std::string::npos) << e.what();
    }
    std::filesystem::remove(dir);
    // There is no second set: the value must have stayed in memory through the failed save, and
    // the retry also has to create the directory.
    s.save();
    EXPECT_EQ(store::read_store_value(file, "prompts-store-v4"), Json("prompts"));
}

TEST(StoreValueTest, ReadingOneKeyNeverThrows) {
    TempDir tmp;
    auto file = tmp.path() / "app-store.json";
    struct Case {
        std::optional<std::string> text;  // none: no file
        const char* key;
        std::optional<Json> expected;
    };
    // A key has to match as a whole, so dev-settings-store does not answer for settings-store. A
    // value comes back in the type the file gives it, string or object.
    const Case cases[] = {
        {std::nullopt, "settings-store", std::nullopt},
        {"{oops", "settings-store", std::nullopt},
        {"[]", "settings-store", std::nullopt},
        {R"({"other": "x"})", "settings-store", std::nullopt},
        {R"({"dev-settings-store": "x"})", "settings-store", std::nullopt},
        {R"({"settings-store": "{\"state\":{}}"})", "settings-store", Json("{\"state\":{}}")},
        {R"({"settings-store": {"state": {}}})", "settings-store", Json({{"state", Json::object()}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<no file>"));
        // Clears the previous case's file; the case without text needs it gone. Removing a file
        // that is not there is no error.
        std::filesystem::remove(file);
        if (c.text) testing::write_text(file, *c.text);
        EXPECT_EQ(store::read_store_value(file, c.key), c.expected);
    }
}

TEST(StoreDirectoryTest, FollowsTheDataHome) {
    TempDir tmp;
    // Set for the whole test, so that the fallback below HOME has a known result and the real home
    // directory plays no part.
    testing::ScopedEnv home("HOME", tmp.path().string());
    {
        testing::ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() / "xdg").string());
        EXPECT_EQ(store::store_directory("dev.snipdock.app"), tmp.path() / "xdg" / "dev.snipdock.app");
    }
    // An unset, an empty and a relative XDG_DATA_HOME count as no setting, and the directory then
    // lies in .local/share below HOME.
    for (std::optional<std::string> ignored : {std::optional<std::string>(), std::optional<std::string>(""),
                                               std::optional<std::string>("relative/dir")}) {
        testing::ScopedEnv xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(store::store_directory("dev.snipdock.app"), tmp.path() / ".local/share/dev.snipdock.app");
    }
}

// The page's save is answered only once the data is on disk: killing the
// process the moment the answer arrives loses nothing.
TEST(StoreDurabilityTest, KilledRightAfterSaveAnsweredKeepsTheData) {
    TempDir tmp;
    auto dir = tmp.path() / "dev.snipdock.app";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child does the saving and the parent does the killing and checking. They share only the
    // pipe and the directory on disk.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        auto plugin = store::make_plugin(dir);
        std::string big(200000, 'n');
        auto set = call(*plugin, "set", {{"path", "app-store.json"}, {"key", "scratchpad-store"}, {"value", big}});
        // Only prepared here, not run, because the responder has to be replaced before the plugin
        // sees the call.
        auto save = testing::make_call("store", "save", {{"path", "app-store.json"}});
        auto slot = std::make_shared<int>(ready[1]);
        // Sends one byte as the answer and then holds the thread. Nothing that would run after the
        // answer, such as a late flush or a destructor, gets the chance to help the data to disk.
        save.inv.responder = framework::Responder(save.inv.command, [slot](framework::Reply r) {
            char c = r.kind == framework::Reply::Kind::Json ? 'y' : 'n';
            (void)!write(*slot, &c, 1);
            for (;;) pause();  // killed here, with the answer just sent
        });
        plugin->handle("save", save.inv);
        // Reached only if the handler returns, which means the save was not answered on this
        // thread. Leaving with _exit skips destructors; the child's copy of the temporary
        // directory would otherwise delete the tree the parent is about to read.
        _exit(3);
    }
    // The parent must give up its own write end. If the child dies without answering, the read
    // below then returns 0 instead of waiting forever.
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so it cannot still be writing when the file is read.
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');
    // Shows that the signal ended the child and that it did not leave by its own exit code 3.
    ASSERT_TRUE(WIFSIGNALED(status));

    store::StoreFile restarted(dir / "app-store.json");
    EXPECT_EQ(restarted.get("scratchpad-store"), Json(std::string(200000, 'n')));
}

}  // namespace
}  // namespace snipdock::plugins
