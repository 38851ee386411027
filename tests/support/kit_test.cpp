// The tests' kit itself: a leak check that misses leaks, or a temporary
// folder that follows a link out of itself, would make every test that
// relies on them worthless.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit.hpp"
#include "leak_check.hpp"

namespace {

using zuvo::testing::bus_pair;
using zuvo::testing::descriptor_leak_check;
using zuvo::testing::open_descriptors;
using zuvo::testing::temp_folder;

// The fixture's steps, callable from a test.
struct exposed_check : descriptor_leak_check {
    using descriptor_leak_check::SetUp;
    using descriptor_leak_check::TearDown;
    void TestBody() override {}
};

TEST(LeakCheck, FailsATestThatLeavesADescriptorOpenAndPassesOneThatClosesIt)
{
    exposed_check leaking;
    leaking.SetUp();
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NONFATAL_FAILURE(leaking.TearDown(), "left 1 descriptor(s) open");
    ::close(fd);

    exposed_check tidy;
    tidy.SetUp();
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    tidy.TearDown(); // a failure here fails this test
}

TEST(TempFolder, RemovesWhatItHoldsButNothingALinkPointsAt)
{
    temp_folder outside("zuvo-kit-outside");
    ASSERT_TRUE(outside.write("keep/me", "x"));
    std::string path;
    {
        temp_folder folder("zuvo-kit");
        ASSERT_TRUE(folder.ok());
        path = folder.path();
        ASSERT_TRUE(folder.write("a/b/c.txt", "hello"));
        ASSERT_TRUE(folder.make_folder("d/e/f"));
        EXPECT_TRUE(folder.make_folder("d/e")) << "a folder already there";
        EXPECT_FALSE(folder.make_folder("a/b/c.txt/g")) << "below a file";
        ASSERT_EQ(::symlink(outside.path().c_str(), folder.file("a/link").c_str()), 0);
        struct stat st;
        ASSERT_EQ(::stat(folder.file("a/b/c.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 5);
    }
    struct stat st;
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the folder is gone";
    EXPECT_EQ(::stat(outside.file("keep/me").c_str(), &st), 0) << "the link was not followed";
}

TEST(BusPair, CarriesFramesBothWaysAndLeavesNoDescriptorBehind)
{
    int before = open_descriptors();
    {
        bus_pair pair;
        ASSERT_TRUE(pair.ok());
        wirelet_start_message(pair.connection, 5, 6);
        wirelet_write_byte(pair.connection, 7);
        ASSERT_EQ(wirelet_send(pair.connection), 0);
        unsigned char frame[32];
        // Two bytes of size, then the port, the answer port and the byte.
        ASSERT_EQ(::read(pair.peer, frame, sizeof frame), 14);
        EXPECT_EQ(frame[1], 12);
        ASSERT_EQ(::write(pair.peer, frame, 14), 14);
        ASSERT_EQ(wirelet_receive(pair.connection, 1000), 0);
        wirelet_value port;
        ASSERT_EQ(wirelet_read_data(pair.connection, &port), 0);
        EXPECT_EQ(port.value.as_long, 5);
    }
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
