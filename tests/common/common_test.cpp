// The shared guards and writes: a guard closes what it owns on every path
// and nothing it handed over; write_all gets everything through a reader
// that takes it in small parts, and fails where the reader has gone.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "common/io.hpp"
#include "common/replace_file.hpp"
#include "common/resource.hpp"
#include "leak_check.hpp"

namespace {

using zuvo::testing::open_descriptors;

class Guards : public zuvo::testing::descriptor_leak_check {};

// One guard of each kind: opens something that holds one descriptor and
// guards it, moving the guard once; handed over, it returns how to close
// what it released.
struct guard_case {
    const char *name;
    std::function<std::function<void()>(int before, bool hand_over)> use;
};

TEST_F(Guards, CloseWhatTheyOwnAndNotWhatTheyHandedOver)
{
    const guard_case cases[] = {
        {"unique_fd",
         [](int before, bool hand_over) -> std::function<void()> {
             common::unique_fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
             common::unique_fd moved = std::move(fd);
             EXPECT_EQ(fd.get(), -1);
             EXPECT_EQ(open_descriptors(), before + 1);
             if (!hand_over)
                 return {};
             int released = moved.release();
             return [released] { ::close(released); };
         }},
        {"unique_file",
         [](int before, bool hand_over) -> std::function<void()> {
             common::unique_file file(std::fopen("/dev/null", "re"));
             common::unique_file moved = std::move(file);
             EXPECT_FALSE(file);
             EXPECT_EQ(open_descriptors(), before + 1);
             if (!hand_over)
                 return {};
             FILE *released = moved.release();
             return [released] { std::fclose(released); };
         }},
        {"unique_dir",
         [](int before, bool hand_over) -> std::function<void()> {
             common::unique_dir dir(::opendir("/"));
             common::unique_dir moved;
             moved = std::move(dir);
             EXPECT_FALSE(dir);
             EXPECT_EQ(open_descriptors(), before + 1);
             if (!hand_over)
                 return {};
             DIR *released = moved.release();
             return [released] { ::closedir(released); };
         }},
    };
    for (const guard_case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = open_descriptors();
        c.use(before, false);
        EXPECT_EQ(open_descriptors(), before) << "closed at the end of its scope";
        std::function<void()> close_released = c.use(before, true);
        EXPECT_EQ(open_descriptors(), before + 1) << "released, so left open";
        close_released();
    }
}

TEST(WriteAll, GetsEverythingThroughAReaderThatTakesItInParts)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    common::unique_fd read_end(ends[0]), write_end(ends[1]);
    // Four times what a pipe holds, so that the writes come back short.
    std::string sent(256 * 1024, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    std::thread reader([&] {
        char part[1000];
        ssize_t n;
        while ((n = common::read_some(read_end.get(), part, sizeof part)) > 0)
            received.append(part, static_cast<size_t>(n));
    });
    EXPECT_TRUE(common::write_all(write_end.get(), sent.data(), sent.size()));
    write_end.reset();
    reader.join();
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(WriteAll, FailsWithTheReasonOnceTheReaderHasGone)
{
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    common::unique_fd write_end(ends[1]);
    ::close(ends[0]);
    errno = 0;
    EXPECT_FALSE(common::write_all(write_end.get(), "x", 1));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_FALSE(common::write_all(-1, "x", 1));
    EXPECT_EQ(errno, EBADF);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

// A replacement is written in the folder of the file a path leads to, so
// that its rename stays within one file system; a wrong folder would make
// every store fail, or write beside the wrong file.
TEST(ReplaceFile, FolderAndNameOfAPath)
{
    struct path_case {
        const char *path;
        const char *folder;
        const char *name;
    } const cases[] = {
        {"reg/settings", "reg", "settings"},
        {"/base/reg/settings", "/base/reg", "settings"},
        {"settings", ".", "settings"},
        {"/settings", "/", "settings"},
        {"a//b", "a/", "b"},
    };
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.path);
        common::malloc_ptr<char> folder(common::parent_folder(c.path));
        ASSERT_TRUE(folder);
        EXPECT_STREQ(folder.get(), c.folder);
        EXPECT_STREQ(common::last_component(c.path), c.name);
    }
}

} // namespace
