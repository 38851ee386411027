// File kinds, path splitting and child launching.
#include <gtest/gtest.h>

#include "kit.hpp"
#include "leak_check.hpp"
#include "zuvo.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(CheckExtension, KindFromEnding)
{
    // The ending counts only from a dot and in either case: ".mp3" alone gives 2, while "mp3"
    // without the dot gives 0. A trailing slash is not skipped, so "/a.app/" gives 0.
    const std::pair<const char *, int> cases[] = {
        {"song.MP3", 2}, {"SONG.Ogg", 4}, {"a.oga", 3},     {"x.app", 5},   {".mp3", 2},
        {"mp3", 0},      {"", 0},         {"notes.txt", 0}, {"/a.app/", 0}, {"dir.APP", 5},
    };
    for (const auto &[name, kind] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(zuvo_check_extension(name), kind);
    }
    EXPECT_EQ(zuvo_check_extension(nullptr), 0);
}

TEST(GetUpperPath, ParentAndLastComponent)
{
    struct split_case {
        const char *path;
        const char *parent; // NULL: no result
        int last;           // offset into path, -1: NULL
    };
    // One trailing slash is ignored for the split but stays in the string: for "/usr/lib/" the
    // last component starts at offset 5 and reads "lib/". Only one separator is cut from the
    // parent, so "a//b" gives "a/" and offset 3. A bare "foo" is its own parent, and "/" has a
    // parent but no last component.
    const split_case cases[] = {
        {"/usr/lib", "/usr", 5}, {"/usr/lib/", "/usr", 5}, {"/usr", "/", 1},
        {"/", "/", -1},          {"foo", "foo", 0},        {"foo/", "foo", 0},
        {"a/b", "a", 2},         {"a//b", "a/", 3},        {"", nullptr, -1},
    };
    for (const split_case &c : cases) {
        SCOPED_TRACE(c.path);
        // A value that is neither null nor inside the path, so a call that leaves the
        // out-parameter unwritten fails the comparison below.
        const char *last = "unset";
        char *parent = zuvo_get_upper_path(c.path, &last);
        if (c.parent == nullptr) {
            EXPECT_EQ(parent, nullptr);
        } else {
            ASSERT_NE(parent, nullptr);
            EXPECT_STREQ(parent, c.parent);
        }
        // This compares addresses, not text: the last component must point into the caller's own
        // string, so it lives only as long as that string.
        EXPECT_EQ(last, c.last < 0 ? nullptr : c.path + c.last);
        // The caller owns the returned parent; for the empty path it is null, which free accepts.
        std::free(parent);
        // Without an out-parameter the result is the same.
        char *again = zuvo_get_upper_path(c.path, nullptr);
        EXPECT_EQ(again == nullptr, parent == nullptr);
        std::free(again);
    }
    const char *last = "unset";
    EXPECT_EQ(zuvo_get_upper_path(nullptr, &last), nullptr);
    EXPECT_EQ(last, nullptr);
}

// ---------------------------------------------------------------------------
// Launching

// A pipe or folder that a launch leaves open fails the test.
class LaunchChild : public zuvo::testing::descriptor_leak_check {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        root = m_dir.path();
        // With a null buffer getcwd allocates the result itself, so it is copied and then freed.
        char *cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        std::free(cwd);
        const char *base = getenv("ZUVO_BASE_PATH");
        // Kept apart from the value so that TearDown can tell an unset variable from one set to an
        // empty string.
        had_base = base != nullptr;
        if (had_base)
            saved_base = base;
    }
    void TearDown() override
    {
        // The working directory and the environment belong to the whole process, so a change left
        // behind would reach the tests that run later.
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
        if (had_base)
            setenv("ZUVO_BASE_PATH", saved_base.c_str(), 1);
        else
            unsetenv("ZUVO_BASE_PATH");
        // The override hides the base's TearDown, which runs only because it is called here.
        descriptor_leak_check::TearDown();
    }

    // A program that writes its arguments, one a line, to a marker file.
    void make_program(const std::string &folder, const std::string &name)
    {
        std::string command = "mkdir -p '" + folder + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string path = folder + "/" + name;
        // The kernel passes sh the path that was executed, so "$0" shows which copy of the program
        // ran. The temporary stream closes at the end of this statement; a script still open for
        // writing could not be executed.
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > '" << root
                            << "/marker'\n";
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    // Launches and reaps; the exit status.
    int launch(std::initializer_list<const char *> arguments, const int *fds = nullptr)
    {
        // All strings are stored before any pointer is taken, since growing the vector afterwards
        // could move them and leave argv dangling.
        std::vector<std::string> storage(arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (auto &a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int pid = zuvo_launch_child(argv.data(), fds);
        EXPECT_GT(pid, 0);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal gives -1, which no exit status (0 to 255) can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A missing marker file reads as an empty string, which is how a program that never ran shows
    // up.
    std::string marker() const
    {
        std::ifstream in(root + "/marker");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    zuvo::testing::temp_folder m_dir{"zuvo_launch"};
    std::string root, saved_cwd, saved_base;
    bool had_base = false;
};

TEST_F(LaunchChild, SearchOrderAndFullPathAsFirstArgument)
{
    struct search_case {
        const char *name;
        const char *base;                 // NULL: unset
        std::vector<std::string> present; // folders under root holding the program
        const char *found;                // folder under root that runs, NULL: none
    };
    // Each row places the program in several folders at once where it can, so the result shows
    // which one wins and not merely that one was found.
    const search_case cases[] = {
        {"base programs first",
         "/sys",
         {"/sys/programs", "/sys", "/cwd/programs"},
         "/sys/programs"},
        {"then base itself", "/sys", {"/sys", "/cwd/programs"}, "/sys"},
        {"then working directory", "/sys", {"/cwd/programs"}, "/cwd/programs"},
        {"unset base starts at working directory",
         nullptr,
         {"/sys/programs", "/cwd/programs"},
         "/cwd/programs"},
        {"empty base starts at working directory",
         "",
         {"/sys/programs", "/cwd/programs"},
         "/cwd/programs"},
        {"found nowhere", "/sys", {}, nullptr},
    };
    int n = 0;
    for (const search_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Folders made for earlier rows stay, so each row needs its own name: zuvo_test_program_0
        // remains in /sys/programs, and reusing it would make the second row find it there.
        std::string program = "zuvo_test_program_" + std::to_string(n++);
        for (const auto &folder : c.present)
            make_program(root + folder, program);
        ASSERT_EQ(std::system(("mkdir -p '" + root + "/cwd'").c_str()), 0);
        ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
        // Unset and empty are separate cases. An empty base is passed as "", because root + ""
        // would name the root folder instead.
        if (c.base == nullptr)
            unsetenv("ZUVO_BASE_PATH");
        else
            setenv("ZUVO_BASE_PATH", c.base[0] ? (root + c.base).c_str() : "", 1);
        ::unlink((root + "/marker").c_str());
        int status = launch({program.c_str(), "one", "two words"});
        if (c.found == nullptr) {
            // The launch itself still returns a process id, which the helper checks; a failed
            // search shows only in the child's exit status.
            EXPECT_EQ(status, 127);
            EXPECT_EQ(marker(), "");
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(marker(), root + c.found + "/" + program + "\none\ntwo words\n");
        }
    }
}

TEST_F(LaunchChild, AbsoluteNameIsTriedUnchanged)
{
    make_program(root + "/elsewhere", "tool");
    unsetenv("ZUVO_BASE_PATH");
    std::string path = root + "/elsewhere/tool";
    EXPECT_EQ(launch({path.c_str()}), 0);
    EXPECT_EQ(marker(), path + "\n");
}

TEST_F(LaunchChild, DescriptorsBecomeStandardInputOutputAndError)
{
    std::string script = root + "/echoer";
    std::ofstream(script) << "#!/bin/sh\nread line\necho \"out $line\"\necho \"err $line\" >&2\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    // The three bytes wait in the pipe's buffer, so writing before a reader exists does not block.
    ASSERT_EQ(write(input[1], "hi\n", 3), 3);
    close(input[1]);
    // The first entry becomes standard input, the second both standard output and standard error.
    const int fds[2] = {input[0], output[1]};
    EXPECT_EQ(launch({script.c_str()}, fds), 0);
    close(input[0]);
    close(output[1]);
    char buffer[64] = {};
    // The child has already been reaped, so both lines, 14 bytes together, are in the pipe and one
    // read gets them. With the write end closed above, a silent child would give end of file, not
    // a hang.
    ssize_t n = read(output[0], buffer, sizeof buffer - 1);
    close(output[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "out hi\nerr hi\n");
}

TEST_F(LaunchChild, ChildLeadsANewSession)
{
    // The second stat field is the program name in brackets, so a space in this file name would
    // shift the fields that the script counts.
    std::string script = root + "/session";
    // Field 6 of the stat line is the session; a session leader's is its pid.
    std::ofstream(script) << "#!/bin/sh\nset -- $(cat /proc/$$/stat)\n[ \"$6\" = \"$$\" ]\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    EXPECT_EQ(launch({script.c_str()}), 0);
}

TEST_F(LaunchChild, MissingNameStartsNoProcess)
{
    char empty[] = "";
    char *argv_empty[] = {empty, nullptr};
    char *argv_none[] = {nullptr};
    EXPECT_EQ(zuvo_launch_child(argv_empty, nullptr), -1);
    EXPECT_EQ(zuvo_launch_child(argv_none, nullptr), -1);
    EXPECT_EQ(zuvo_launch_child(nullptr, nullptr), -1);
    // With WNOHANG, 0 would mean a child still running and a positive value one waiting to be
    // reaped; -1 with ECHILD means that no child exists at all. This relies on launch reaping each
    // child it starts.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
