/*
 * Runs small system programs through command_output_until and checks what comes back: the wait
 * status, both output streams, or an error text. The fixture points TMPDIR at a new directory, so
 * a test can look there for files the runner left behind. A command that ran counts as ok even
 * when its status is bad; failing to start or passing the deadline does not. Later tests cover
 * what the child takes over from its caller: signal handling and environment. They need the usual
 * Linux tools at the fixed paths used here.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/files.hpp"
#include "framework/engine_settings.hpp"
#include "src/native_process.hpp"

namespace np = snipdock::native_process;
using snipdock::testing::ScopedEnv;
using snipdock::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Each run gets a temporary directory of its own, so "no file remains" means
// an empty directory.
struct RunnerTest : ::testing::Test {
    // Has to stay above tmpdir: members are initialised in order of declaration, and tmpdir reads
    // tmp.path(). Destruction runs the other way, so the directory object outlives the environment
    // override.
    TempDir tmp;
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};

    // Directory order is unspecified, which does no harm while callers compare only with an empty
    // list. A failed comparison prints the names that were left.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename());
        return names;
    }
    // The script travels as one argument after -c, so quotes, redirections and $$ in it are read
    // by /bin/sh and not by the runner.
    static np::Command sh(const std::string& script) { return {"/bin/sh", {"-c", script}}; }
};

TEST_F(RunnerTest, AnswersTheExitStatusAndBothOutputsUnchanged) {
    // The newline sits inside the text and none ends it, so output that was trimmed or split into
    // lines would not match. Status 3 shows that ok() and success() differ: the run is ok, the
    // command was not successful.
    auto out = np::command_output_until(sh("printf 'out\\nput'; printf 'err' >&2; exit 3"), np::Clock::now() + 10s);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(WIFEXITED(out.value().wait_status));
    EXPECT_EQ(WEXITSTATUS(out.value().wait_status), 3);
    EXPECT_FALSE(out.value().success());
    EXPECT_EQ(out.value().stdout_bytes, "out\nput");
    EXPECT_EQ(out.value().stderr_bytes, "err");
}

TEST_F(RunnerTest, CapturesOutputFarLargerThanAPipeHoldsWhole) {
    // 6.9 MB of numbered lines on standard output, and some on standard error.
    auto out = np::command_output_until({"/usr/bin/seq", {"1", "1000000"}}, np::Clock::now() + 30s);
    ASSERT_TRUE(out.ok()) << out.error();
    std::string expected;
    // Builds what seq prints, one number and one newline each. The one-digit numbers give 9 * 2
    // bytes, the two-digit ones 90 * 3, and so on up to 8 bytes for 1000000, together 6888896.
    for (int i = 1; i <= 1000000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(out.value().stdout_bytes.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text; the size
    // check above already gives a readable number.
    EXPECT_TRUE(out.value().stdout_bytes == expected);
    auto err = np::command_output_until(sh("seq 1 200000 >&2"), np::Clock::now() + 30s);
    ASSERT_TRUE(err.ok()) << err.error();
    // 588888 bytes for 1 to 99999 with their newlines, plus 100001 six-digit numbers at 7 bytes
    // each, 700007, make 1288895.
    EXPECT_EQ(err.value().stderr_bytes.size(), 1288895u);
    EXPECT_TRUE(err.value().stdout_bytes.empty());
}

TEST_F(RunnerTest, PassesArgumentsAsWrittenWithoutAShell) {
    // A shell would expand $HOME, run the part after the semicolon and replace the star with file
    // names. /bin/echo joins its three arguments with single spaces, which gives the expected
    // line.
    auto out = np::command_output_until({"/bin/echo", {"$HOME; echo injected", "*", "a b"}}, np::Clock::now() + 10s);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out.value().stdout_bytes, "$HOME; echo injected * a b\n");
}

TEST_F(RunnerTest, KillsAndReapsACommandThatOutlivesItsDeadline) {
    // $$ is the shell's pid, and exec lets sleep take over that same process, so the pid in the
    // file is the one the runner has to kill. The shell must have written it within the 300 ms.
    const auto pid_file = tmp.path() / "child.pid";
    // The pid file is the test's own; the child writes it, then outlives the deadline.
    auto out = np::command_output_until(sh("echo $$ > '" + pid_file.string() + "'; exec sleep 30"),
                                        np::Clock::now() + 300ms);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), np::kTimedOutError);
    const pid_t child = std::stoi(snipdock::testing::read_text(pid_file));
    // Reaped, not a zombie: the pid no longer exists at all.
    EXPECT_EQ(::kill(child, 0), -1);
    // Signal 0 delivers nothing and only looks the pid up. A zombie would still be found and kill
    // would answer 0. errno must be read before another call can change it.
    EXPECT_EQ(errno, ESRCH);
    // Taken away first, so that whatever leftovers() still finds comes from the runner.
    std::filesystem::remove(pid_file);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(RunnerTest, NamesTheOutputFilesAfterTheProcessAndRemovesThemInEveryOutcome) {
    // While the command runs, its two files are there: it lists them itself.
    auto listed = np::command_output_until(sh("ls \"$TMPDIR\""), np::Clock::now() + 10s);
    ASSERT_TRUE(listed.ok()) << listed.error();
    const std::string pid = std::to_string(::getpid());
    // The pid is this test process's, not the child's. Then come a number from 1 upwards without
    // leading zeros, the stream's label and a closing 0.
    const std::regex name("snipdock-native-" + pid + "-([1-9][0-9]*)-(stdout|stderr)-0");
    std::vector<std::string> labels;
    std::istringstream lines(listed.value().stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, name)) << line;
        labels.push_back(m[2]);
    }
    // The numbers in the two names may differ and would then decide the order in which ls prints
    // them. Sorting the labels makes the comparison independent of that.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"stderr", "stdout"}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // The ok field says whether the runner answers with an output at all. Exit status 1 and death
    // by signal 9 are still outputs; a missed deadline and a program that cannot start are errors.
    struct Case {
        const char* name;
        np::Command command;
        std::chrono::milliseconds budget;
        bool ok;
    };
    const Case cases[] = {
        {"success", sh("echo fine"), 10'000ms, true},
        {"failure status", sh("echo bad >&2; exit 1"), 10'000ms, true},
        {"killed by a signal", sh("kill -9 $$"), 10'000ms, true},
        {"deadline", sh("exec sleep 30"), 200ms, false},
        {"missing program", {"/nonexistent/xdotool", {}}, 10'000ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The budget is added to the clock here and not in the table, so a slow case takes no time
        // from those after it.
        auto out = np::command_output_until(c.command, np::Clock::now() + c.budget);
        EXPECT_EQ(out.ok(), c.ok);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(RunnerTest, AMissingProgramIsAReadableFailure) {
    auto out = np::command_output_until({"/nonexistent/xdotool", {"getactivewindow"}}, np::Clock::now() + 10s);
    ASSERT_FALSE(out.ok());
    // The failed start arrives as an error with the system's text for errno 2. Run through a
    // shell, the same mistake would look like an ordinary exit with status 127.
    EXPECT_EQ(out.error(), "cannot start /nonexistent/xdotool: No such file or directory (os error 2)");
}

TEST_F(RunnerTest, APassedDeadlineFailsAtOnceAndCreatesNoFile) {
    // The marker lies in the watched directory, so the one check for leftovers shows both that the
    // command did not run and that no output file was made.
    const auto marker = tmp.path() / "ran";
    auto out = np::command_output_until(sh("touch '" + marker.string() + "'"), np::Clock::now() - 1ms);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), np::kTimedOutError);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(RunnerTest, OutputFilesAreNewEachTimeAndReadFromTheBeginning) {
    auto a = np::create_native_output_file("stdout");
    auto b = np::create_native_output_file("stdout");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.value().path(), b.value().path());
    // The write leaves the descriptor's offset at 7, the end of the file. Reading on from there
    // would give an empty string, so the expected text proves a read from offset 0.
    ASSERT_EQ(::write(a.value().fd(), "written", 7), 7);
    auto read = np::read_native_output_file(a.value());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), "written");
    std::filesystem::remove(a.value().path());
    std::filesystem::remove(b.value().path());
}

TEST_F(RunnerTest, AnUnwritableTemporaryDirectoryIsAReadableFailure) {
    // Shadows the fixture's setting for this test alone. The directory is absent rather than
    // write-protected, hence the error text looked for below.
    ScopedEnv missing{"TMPDIR", (tmp.path() / "missing").string()};
    auto out = np::command_output_until(sh("true"), np::Clock::now() + 10s);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().find("No such file or directory"), std::string::npos) << out.error();
}

}  // namespace

namespace {

TEST_F(RunnerTest, TheChildDoesNotInheritTheCallersBlockedOrIgnoredSignals) {
    // As a worker thread of the app may have them: SIGTERM blocked, SIGINT ignored.
    snipdock::framework::Outcome<np::CommandOutput> out = snipdock::framework::Failure{"not run"};
    // The signal mask belongs to a thread, so blocking SIGTERM ends with this one. Joining before
    // out is read makes the result visible here without a race.
    std::thread([&] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        struct sigaction ignore {}, old{};
        ignore.sa_handler = SIG_IGN;
        // Unlike the mask, this applies to the whole process, so the old action is kept and put
        // back after the run. Ignored and blocked signals both survive exec, so the child has them
        // unless they are reset before the program starts.
        sigaction(SIGINT, &ignore, &old);
        // With default handling a signal ends the shell before the echo. The word is printed only
        // if neither signal has an effect.
        out = np::command_output_until(sh("kill -INT $$; kill -TERM $$; echo survived"), np::Clock::now() + 10s);
        sigaction(SIGINT, &old, nullptr);
    }).join();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(WIFSIGNALED(out.value().wait_status));
    EXPECT_EQ(out.value().stdout_bytes, "");
}

}  // namespace

namespace {

TEST_F(RunnerTest, TheChildGetsOurEnvironmentWithoutTheEngineSwitches) {
    ScopedEnv memory{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", std::nullopt};
    ScopedEnv painting{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt};
    ScopedEnv display{"SNIPDOCK_TEST_DISPLAY", ":7"};
    snipdock::framework::set_engine_switches();
    // env is started directly, so it prints what the runner handed over, with no shell in between
    // to add variables.
    auto out = np::command_output_until({"/usr/bin/env", {}}, np::Clock::now() + 10s);
    ASSERT_TRUE(out.ok()) << out.error();
    const std::string& seen = out.value().stdout_bytes;
    // The newline in the searched text pins the end of the value: :70 would not match.
    EXPECT_NE(seen.find("SNIPDOCK_TEST_DISPLAY=:7\n"), std::string::npos) << seen;
    // Searches for the bare prefix, so any WEBKIT_ variable fails the test, not just the two named
    // above.
    EXPECT_EQ(seen.find("WEBKIT_"), std::string::npos) << seen;
}

}  // namespace
