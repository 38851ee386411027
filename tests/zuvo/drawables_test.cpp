// Drawables fed by messages, and blocks shared through /dev/shm.
#include "fixture.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo_test {
namespace {

// No test here creates this widget first: the scripted server answers updates for it all the same,
// so the uid need only come back unchanged in the requests.
constexpr uint32_t k_widget = 0x10000042;

class Drawables : public connected_client {};

// An existing file is emptied first, and a link at path would be followed, so callers clear the
// name beforehand. The temporary stream closes at the end of the statement, so the content is
// written by the time this returns.
void write_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A file that cannot be opened reads as an empty string, which still fails a comparison with any
// non-empty content.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST_F(Drawables, UpdateSplitsIntoAsFewMessagesAsFit)
{
    struct chunk_case {
        const char *name;
        uint32_t count;
        uint32_t flags;
        std::vector<uint32_t> blob_sizes;
    };
    // A full part carries 65496 bytes, which is divisible by both 3 and 4, so no pixel is split:
    // 21832 RGB pixels or 16374 RGBA pixels. 40000 RGBA pixels are 160000 bytes, that is 65496 +
    // 65496 + 29008. An update of no pixels still sends one message with an empty blob, so there
    // is a reply to wait for.
    const chunk_case cases[] = {
        {"one full RGB chunk", 21832, 0, {65496}},
        {"one pixel more", 21833, 0, {65496, 3}},
        {"RGBA in three", 40000, ZUVO_PIXELS_RGBA, {65496, 65496, 29008}},
        {"nothing", 0, 0, {0}},
    };
    start();
    // Sized for the largest case, 40000 pixels of 4 bytes; the smaller cases use its beginning.
    std::string data(40000 * 4, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    for (const chunk_case &c : cases) {
        SCOPED_TRACE(c.name);
        server->clear_requests();
        EXPECT_EQ(zuvo_update_drawable(system, 0, k_widget, 100, c.count, data.data(), c.flags),
                  ZUVO_NO_ERROR);
        auto sent = server->requests();
        ASSERT_EQ(sent.size(), c.blob_sizes.size());
        const uint32_t pixel = (c.flags & ZUVO_PIXELS_RGBA) ? 4 : 3;
        size_t offset = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            const request &r = sent[i];
            bool last = i + 1 == sent.size();
            EXPECT_EQ(r.code, ZUVO_REQUEST_UPDATE_DRAWABLE);
            // Only the last part asks for a reply; the earlier ones carry port 0, so one answer
            // ends the whole update.
            EXPECT_EQ(r.answer_port, last ? ZUVO_PORT_REPLY : 0u);
            ASSERT_TRUE(r.well_formed);
            EXPECT_EQ(number_of<ZUVO_REQUEST_UPDATE_DRAWABLE>(r, "widget"), k_widget);
            // The first pixel advances by whole pixels, not bytes: in the RGBA case the three
            // parts start at 100, 100 + 16374 and 100 + 32748.
            EXPECT_EQ(number_of<ZUVO_REQUEST_UPDATE_DRAWABLE>(r, "first"), 100 + offset / pixel);
            EXPECT_EQ(number_of<ZUVO_REQUEST_UPDATE_DRAWABLE>(r, "flags"), c.flags);
            EXPECT_EQ(text_of<ZUVO_REQUEST_UPDATE_DRAWABLE>(r, "pixels"),
                      data.substr(offset, c.blob_sizes[i]));
            offset += c.blob_sizes[i];
        }
    }
}

TEST_F(Drawables, FailedIntermediateSendStopsTheUpdate)
{
    start();
    // One pixel more than a full part, so the update needs two messages and the failing send is
    // the first, not the one that asks for the reply.
    std::string data(21833 * 3, '\0');
    system->connection->closed = 1;
    EXPECT_EQ(zuvo_update_drawable(system, 0, k_widget, 0, 21833, data.data(), 0),
              ERROR_CANT_SEND_DATA);
    // The connection must be usable again before sent_since_last, which sends a repaint of its
    // own. An empty result then shows that neither part reached the server.
    system->connection->closed = 0;
    EXPECT_TRUE(sent_since_last().empty());
}

// The update writes the pixels from the caller's memory; however it ends,
// the caller may free them once it returns. The server reads the first part
// and then stops reading, so most of a 640 x 480 update is still queued when
// the call returns; the caller scribbles over its pixels and frees them, and
// only then does the server read on. What arrives must be the pixels as they
// were (and under ASan, nothing may read the freed memory).
TEST_F(Drawables, UpdateEndedEarlyLeavesNothingPointingAtTheCallersPixels)
{
    enum class ending { exit_request, error_reply, time_out, asynchronous };
    struct early_case {
        const char *name;
        ending how;
        uint32_t answer_port;
        uint32_t result;
    };
    // The result of the exit request case is a placeholder that is not compared. The last case
    // passes a reply port of its own, so the call returns ERROR_ASYNC_RESPONSE and the reply is
    // collected later from that port.
    const early_case cases[] = {
        {"an exit request", ending::exit_request, 0, 0},
        {"an error reply", ending::error_reply, 0, ERROR_INVALID_UID},
        {"the request's time-out", ending::time_out, 0, ERROR_TIMED_OUT},
        {"an asynchronous reply port", ending::asynchronous, 0x80000002, ERROR_ASYNC_RESPONSE},
    };
    constexpr uint32_t k_count = 640 * 480;
    constexpr size_t k_bytes = size_t{k_count} * 3;
    for (const early_case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        // The handler holds the server at the first part until released is set, after sending
        // whatever ends the call early. It refers to this iteration's locals, so the server is
        // reset at the end of the loop body, before they go. The 30 seconds keep a failed test
        // from hanging.
        server->on(ZUVO_REQUEST_UPDATE_DRAWABLE).nth(0).then([&](session &s, const request &) {
            if (c.how == ending::exit_request)
                s.send_exit();
            if (c.how == ending::error_reply)
                s.send(ZUVO_PORT_REPLY, 0,
                       {long_value(ZUVO_SR_ERROR), long_value(ERROR_INVALID_UID)});
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        });
        // A short limit makes the wait for the reply run out while the server is still held.
        if (c.how == ending::time_out)
            zuvo_set_request_timeout(system, 50);
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[k_bytes]);
        // The term i / 4096 breaks the 256-byte period of i * 13, so a part sent from the wrong
        // place is less likely to look right.
        for (size_t i = 0; i < k_bytes; ++i)
            pixels[i] = static_cast<uint8_t>(i * 13 + i / 4096);
        // A copy taken before the call, since the original is overwritten and freed before the
        // server has read it all.
        const std::string expected(reinterpret_cast<const char *>(pixels.get()), k_bytes);

        uint32_t result = 0;
        captured_stdout([&] {
            result =
                zuvo_update_drawable(system, c.answer_port, k_widget, 0, k_count, pixels.get(), 0);
        });
        // How the call returns after an exit request is left open; what matters in that case is
        // what happens to the queued pixels.
        if (c.how != ending::exit_request) {
            EXPECT_EQ(result, c.result);
        }
        ASSERT_NE(system->connection, nullptr);
        // The rest of the test depends on this: with an empty queue, overwriting the pixels would
        // prove nothing.
        EXPECT_NE(system->connection->send_queue.first, nullptr) << "nothing left queued";
        // Overwriting before freeing lets a build without ASan notice too: a queue still pointing
        // here would send 0x55 bytes or whatever replaced them.
        std::memset(pixels.get(), 0x55, k_bytes);
        pixels.reset();
        {
            // Set under the mutex, so the handler cannot check the flag, miss the change and then
            // sleep through the notification.
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();

        // The loop writes the rest while the caller waits for the last
        // part's reply (or, after a time-out, for another request's). The
        // time-out only bounds a stream broken by a fault.
        zuvo_set_request_timeout(system, 20000);
        if (c.how == ending::time_out)
            EXPECT_EQ(zuvo_repaint_screen(system, 0), ZUVO_NO_ERROR);
        else
            EXPECT_EQ(zuvo_wait_for_error(system, c.answer_port ? c.answer_port : ZUVO_PORT_REPLY),
                      ZUVO_NO_ERROR);
        // 640 x 480 RGB pixels are 921600 bytes: 14 full parts of 65496 and a last one of 4656, so
        // 15 requests.
        ASSERT_TRUE(server->wait_for(ZUVO_REQUEST_UPDATE_DRAWABLE, 15));
        std::string arrived;
        for (const request &r : server->requests_of(ZUVO_REQUEST_UPDATE_DRAWABLE))
            arrived += text_of<ZUVO_REQUEST_UPDATE_DRAWABLE>(r, "pixels");
        // Compared as a bool so that a failure does not print two strings of nearly a megabyte.
        EXPECT_TRUE(arrived == expected) << "the pixels on the wire differ from the caller's";
        EXPECT_EQ(system->connection->send_queue.first, nullptr);
        // The next case starts with a new client and server. The pointer is cleared so that
        // TearDown does not destroy this system a second time.
        zuvo_destroy_system(system);
        system = nullptr;
        server.reset();
    }
}

// ---------------------------------------------------------------------------
// Shared memory

class SharedMemory : public connected_client {
protected:
    // The files outlive their blocks, so they are removed here by name, numbers 0 to 7. Tests that
    // go to higher numbers remove those files themselves.
    void TearDown() override
    {
        for (int n = 0; n < 8; ++n)
            ::unlink(file_name(n).c_str());
        connected_client::TearDown();
    }
    // The number follows the system's sharemem_count, which starts at 0 for a new client.
    std::string file_name(int n) const { return "/dev/shm/5_" + std::to_string(n); }
    // Gives -1 when nothing can be found at the name, which tells a missing file from an empty
    // one.
    static off_t file_size(const std::string &name)
    {
        struct stat st {};
        return ::stat(name.c_str(), &st) == 0 ? st.st_size : -1;
    }
};

TEST_F(SharedMemory, BlocksAreNamedSizedAndAnnounced)
{
    start();
    struct block_case {
        uint16_t width, height;
        uint8_t has_alpha;
        uint32_t size;
    };
    // 320 x 240 is 76800 pixels: two bytes of colour for each make 153600, and one more byte of
    // transparency makes 230400. The transparency plane therefore begins at byte 153600.
    const block_case cases[] = {{320, 240, 0, 153600}, {320, 240, 1, 230400}};
    int n = 0;
    for (const block_case &c : cases) {
        SCOPED_TRACE(n);
        server->clear_requests();
        zuvo_sharemem *block = nullptr;
        uint32_t uid = zuvo_new_sharemem(system, 0, c.width, c.height, c.has_alpha, &block);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(uid, server->created(ZUVO_REQUEST_NEW_SHAREMEM, -1));
        EXPECT_EQ(block->uid, uid);
        EXPECT_EQ(block->size, c.size);
        EXPECT_EQ(block->width, c.width);
        EXPECT_EQ(block->height, c.height);
        EXPECT_EQ(block->alpha, c.has_alpha ? block->pixels + 153600 : nullptr);
        EXPECT_EQ(file_size(file_name(n)), static_cast<off_t>(c.size));
        // The last byte of the mapping is writable.
        block->pixels[c.size - 1] = 1;
        auto sent = server->requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].values,
                  (std::vector<value>{short_value(c.width), short_value(c.height),
                                      byte_value(c.has_alpha), string_value(file_name(n))}));
        EXPECT_EQ(zuvo_destroy_sharemem(system, 0, block), ZUVO_NO_ERROR);
        // Destroying the first block does not free its number: the second one is expected at file
        // 1, and the count ends at 2.
        ++n;
    }
    EXPECT_EQ(system->sharemem_count, 2);
}

TEST_F(SharedMemory, TooLargeBlockIsRefusedBeforeAnyFile)
{
    start();
    // A non-null start value, so that the null check below shows the call itself cleared the
    // pointer.
    zuvo_sharemem *block = reinterpret_cast<zuvo_sharemem *>(1);
    // 65535 x 65535 x 3 is 12884508675, and even the two-byte planes alone need 8589672450;
    // neither fits the 32-bit size field.
    EXPECT_EQ(zuvo_new_sharemem(system, 0, 65535, 65535, 1, &block), ERROR_CANT_SHARE_MEM);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(zuvo_new_sharemem(system, 0, 65535, 65535, 0, &block), ERROR_CANT_SHARE_MEM);
    EXPECT_EQ(file_size(file_name(0)), -1);
    EXPECT_TRUE(sent_since_last().empty());
}

TEST_F(SharedMemory, RefusedCreationUsesUpItsNumber)
{
    start();
    server->on(ZUVO_REQUEST_NEW_SHAREMEM).nth(0).reply_error(ERROR_CANT_SHARE_MEM);
    zuvo_sharemem *block = nullptr;
    // The library prints the name of the error it was answered with; capturing it keeps the test
    // log clean and lets the text be checked.
    std::string printed = captured_stdout(
        [&] { EXPECT_EQ(zuvo_new_sharemem(system, 0, 4, 4, 0, &block), ERROR_CANT_SHARE_MEM); });
    EXPECT_EQ(printed, "ERROR_CANT_SHARE_MEM\n");
    EXPECT_EQ(block, nullptr);
    // The library never removes the file, even on failure.
    EXPECT_EQ(file_size(file_name(0)), 32);
    EXPECT_NE(zuvo_new_sharemem(system, 0, 4, 4, 0, &block), ERROR_CANT_SHARE_MEM);
    ASSERT_NE(block, nullptr);
    // The refused attempt left file 0 behind, so the second creation has to move on to number 1.
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_SHAREMEM>(server->requests().back(), "path"), file_name(1));
    EXPECT_EQ(zuvo_destroy_sharemem(system, 0, block), ZUVO_NO_ERROR);
}

TEST_F(SharedMemory, AsynchronousCreationLeavesTheUidToTheCaller)
{
    start();
    zuvo_sharemem *block = nullptr;
    EXPECT_EQ(zuvo_new_sharemem(system, 0x80000002, 2, 2, 1, &block), ERROR_ASYNC_RESPONSE);
    ASSERT_NE(block, nullptr);
    // No reply has been read yet, so the uid is still 0. The caller must store the one that the
    // wait returns, because the destroy request identifies the block by it.
    EXPECT_EQ(block->uid, 0u);
    block->uid = zuvo_wait_for_error(system, 0x80000002);
    EXPECT_EQ(block->uid, server->created(ZUVO_REQUEST_NEW_SHAREMEM, -1));
    EXPECT_EQ(zuvo_destroy_sharemem(system, 0, block), ZUVO_NO_ERROR);
}

TEST_F(SharedMemory, OnlyAConfirmedDestroyReleasesTheBlock)
{
    start();
    // Three destroys follow: one refused, one asynchronous and one confirmed synchronously. The
    // writes to pixels in between would fault if either of the first two had unmapped the block.
    server->on(ZUVO_REQUEST_DESTROY_SHAREMEM).nth(0).reply_error(ERROR_SHMEM_IN_USE);
    zuvo_sharemem *block = nullptr;
    zuvo_new_sharemem(system, 0, 2, 2, 0, &block);
    ASSERT_NE(block, nullptr);
    captured_stdout(
        [&] { EXPECT_EQ(zuvo_destroy_sharemem(system, 0, block), ERROR_SHMEM_IN_USE); });
    block->pixels[0] = 1; // still mapped
    EXPECT_EQ(zuvo_destroy_sharemem(system, 0x80000002, block), ERROR_ASYNC_RESPONSE);
    EXPECT_EQ(zuvo_wait_for_error(system, 0x80000002), ZUVO_NO_ERROR);
    block->pixels[0] = 2; // still mapped after an asynchronous destroy
    auto sent = server->requests_of(ZUVO_REQUEST_DESTROY_SHAREMEM);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].values, std::vector<value>{long_value(block->uid)});
    EXPECT_EQ(zuvo_destroy_sharemem(system, 0, block), ZUVO_NO_ERROR);
}

// Whatever lies at the block's name beforehand: only a regular file of the
// caller's own is replaced; links and files of others are never opened, so
// neither a victim's file nor a planted one reaches the block, which takes
// the next name instead.
TEST_F(SharedMemory, APlantedNameIsReplacedOnlyWhenItIsTheCallersOwnFile)
{
    // Beside the block, so that a hard link to it can be made.
    const std::string victim = "/dev/shm/zuvo_victim_" + std::to_string(::getpid());
    struct plant_case {
        const char *name;
        std::function<void(const std::string &)> plant;
        bool replaced;
    };
    // Each plant runs with its name already cleared. An ASSERT inside one of these functions
    // leaves just that function, and the lstat after the call is what stops the test if nothing
    // was planted.
    const plant_case cases[] = {
        {"symbolic link to a private file",
         [&](const std::string &at) { ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0); },
         false},
        {"dangling symbolic link",
         [&](const std::string &at) { ASSERT_EQ(::symlink("/nonexistent/x", at.c_str()), 0); },
         false},
        {"FIFO", [](const std::string &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
        {"folder", [](const std::string &at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); }, false},
        {"file of another user",
         [](const std::string &at) {
             write_file(at, "planted pixels");
             ASSERT_EQ(::chown(at.c_str(), ::geteuid() + 4242, ::getegid()), 0);
         },
         false},
        {"own file left behind", [](const std::string &at) { write_file(at, "stale"); }, true},
        // Our own name for the victim: removing it leaves the victim whole.
        {"hard link to a private file",
         [&](const std::string &at) { ASSERT_EQ(::link(victim.c_str(), at.c_str()), 0); }, true},
    };
    start();
    for (const plant_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "file of another user" && ::geteuid() != 0)
            continue; // only root can give a file away
        // Written afresh for each case, so damage done in one case cannot show up in the next.
        write_file(victim, "private");
        // Read again each time, because a case may use up more than one number.
        const int n = static_cast<int>(system->sharemem_count);
        const std::string at = file_name(n), next = file_name(n + 1);
        // Both calls are needed, since unlink does not remove a folder and rmdir removes nothing
        // else; their failures are ignored.
        for (const std::string &name : {at, next}) {
            ::unlink(name.c_str());
            ::rmdir(name.c_str());
        }
        c.plant(at);
        struct stat planted {};
        // lstat looks at the planted entry itself, so a dangling link is found rather than
        // reported missing.
        ASSERT_EQ(::lstat(at.c_str(), &planted), 0);
        zuvo_sharemem *block = nullptr;
        server->clear_requests();
        // On success the call returns the new uid, which lies below ZUVO_NO_ERROR.
        EXPECT_LT(zuvo_new_sharemem(system, 0, 4, 4, 0, &block), ZUVO_NO_ERROR);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(read_file(victim), "private");
        const std::string &used = c.replaced ? at : next;
        auto sent = server->requests_of(ZUVO_REQUEST_NEW_SHAREMEM);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_SHAREMEM>(sent[0], "path"), used);
        struct stat st {};
        // Without following links: a block file reached through a symbolic link would fail the
        // S_ISREG check.
        ASSERT_EQ(::lstat(used.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A block placed in the victim's hard-linked file would count 2 links here.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_size, 32);
        EXPECT_EQ(block->pixels[0], 0); // a fresh file, not the stale content
        if (!c.replaced) {
            // What was planted is still there, as it was.
            struct stat after {};
            ASSERT_EQ(::lstat(at.c_str(), &after), 0);
            // The same inode and mode show that the entry was neither replaced nor altered.
            EXPECT_EQ(after.st_ino, planted.st_ino);
            EXPECT_EQ(after.st_mode, planted.st_mode);
        }
        EXPECT_EQ(zuvo_destroy_sharemem(system, 0, block), ZUVO_NO_ERROR);
        for (const std::string &name : {at, next}) {
            ::unlink(name.c_str());
            ::rmdir(name.c_str());
        }
    }
    ::unlink(victim.c_str());
}

// Names planted ahead at many of the next numbers only push the block
// further on; past the library's bound of tries it fails instead of
// walking on for ever.
TEST_F(SharedMemory, ManyPlantedNamesArePassedOverWithinABound)
{
    start();
    struct run_case {
        int planted;
        bool created;
    };
    // The library's bound lies between these runs: 64 occupied names are passed over and the block
    // lands on number n + 64, while 1024 make the creation fail without a request to the server.
    for (const run_case c : {run_case{64, true}, run_case{1024, false}}) {
        SCOPED_TRACE(c.planted);
        const int n = static_cast<int>(system->sharemem_count);
        for (int i = 0; i < c.planted; ++i)
            ASSERT_EQ(::symlink("/nonexistent/x", file_name(n + i).c_str()), 0);
        zuvo_sharemem *block = nullptr;
        server->clear_requests();
        uint32_t result = zuvo_new_sharemem(system, 0, 2, 2, 0, &block);
        if (c.created) {
            EXPECT_LT(result, ZUVO_NO_ERROR); // the block's uid
            ASSERT_NE(block, nullptr);
            auto sent = server->requests_of(ZUVO_REQUEST_NEW_SHAREMEM);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_SHAREMEM>(sent[0], "path"),
                      file_name(n + c.planted));
            EXPECT_EQ(zuvo_destroy_sharemem(system, 0, block), ZUVO_NO_ERROR);
            ::unlink(file_name(n + c.planted).c_str());
        } else {
            EXPECT_EQ(result, ERROR_CANT_SHARE_MEM);
            EXPECT_EQ(block, nullptr);
            EXPECT_TRUE(server->requests().empty());
        }
        // TearDown stops at number 7, so the links planted here have to be removed by this loop.
        for (int i = 0; i < c.planted; ++i)
            ::unlink(file_name(n + i).c_str());
    }
}

// A block of the caller's own, to convert into without a server.
struct local_block {
    // Both planes share one buffer, colour first and transparency after it, filled with 0xEE so
    // that untouched bytes can be recognised. The block points into planes, so a copy of this
    // struct would still point at the original's buffer.
    explicit local_block(uint32_t width, uint32_t height, bool has_alpha)
        : planes(width * height * (has_alpha ? 3 : 2), 0xEE)
    {
        block.width = width;
        block.height = height;
        block.has_alpha = has_alpha;
        block.pixels = planes.data();
        block.alpha = has_alpha ? planes.data() + width * height * 2 : nullptr;
        block.size = static_cast<uint32_t>(planes.size());
    }
    std::vector<uint8_t> planes;
    zuvo_sharemem block{};
};

TEST(UpdateSharemem, ConvertsToRgb565AndTransparency)
{
    zuvo_system system{};
    local_block b(4, 1, true);
    const uint8_t rgba[] = {255, 0, 0, 255, 255, 0, 0, 128, 10, 20, 30, 0, 0x08, 0x04, 0xFF, 255};
    EXPECT_EQ(zuvo_update_sharemem(&system, &b.block, 0, 4, rgba, ZUVO_PIXELS_RGBA), ZUVO_NO_ERROR);
    // Colours are stored low byte first. Opaque red becomes 0xF800. The pixels with alpha 128 and
    // 0 lose their colour and get transparencies 127 and 255. The last is 0x0800 | 0x0020 | 0x001F
    // = 0x083F.
    const std::vector<uint8_t> expected = {0x00, 0xF8, 0, 0, 0, 0, 0x3F, 0x08, 0, 127, 255, 0};
    EXPECT_EQ(b.planes, expected);

    local_block rgb(2, 1, true);
    const uint8_t pixels[] = {255, 255, 255, 0, 0, 8};
    EXPECT_EQ(zuvo_update_sharemem(&system, &rgb.block, 0, 2, pixels, 0), ZUVO_NO_ERROR);
    // Blue 8 is the smallest value that survives the shift by 3, giving 0x0001. Pixels without
    // alpha still overwrite the transparency plane, with 0 for opaque.
    EXPECT_EQ(rgb.planes, (std::vector<uint8_t>{0xFF, 0xFF, 0x01, 0x00, 0, 0}));
}

TEST(UpdateSharemem, ClipsToTheBlockWithoutOverflow)
{
    zuvo_system system{};
    std::vector<uint8_t> source(100 * 3, 0xFF);
    struct clip_case {
        uint32_t first, count;
        uint32_t result;
        uint32_t written; // pixels from first on
    };
    // The block has 100 pixels, so 10 from pixel 95 are cut to 5. In 32 bits 99 + 0xFFFFFFFF wraps
    // to 98, which would look in range; the count has to be limited against the room left instead.
    const clip_case cases[] = {
        {100, 1, ERROR_PIXEL_OUT_OF_RANGE, 0},
        {95, 10, ZUVO_NO_ERROR, 5},
        {0xFFFFFFFF, 0xFFFFFFFF, ERROR_PIXEL_OUT_OF_RANGE, 0},
        {99, 0xFFFFFFFF, ZUVO_NO_ERROR, 1},
        {0, 0, ZUVO_NO_ERROR, 0},
    };
    for (const clip_case &c : cases) {
        SCOPED_TRACE(c.first);
        local_block b(10, 10, true);
        EXPECT_EQ(zuvo_update_sharemem(&system, &b.block, c.first, c.count, source.data(), 0),
                  c.result);
        for (uint32_t i = 0; i < 100; ++i) {
            bool written = i >= c.first && i < c.first + c.written;
            EXPECT_EQ(b.planes[i * 2], written ? 0xFF : 0xEE) << i;
            // The transparency plane starts at byte 200, after 100 two-byte pixels, and white
            // without alpha writes 0 there.
            EXPECT_EQ(b.planes[200 + i], written ? 0 : 0xEE) << i;
        }
    }
    local_block b(1, 1, false);
    EXPECT_EQ(zuvo_update_sharemem(nullptr, &b.block, 0, 1, source.data(), 0),
              ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zuvo_update_sharemem(&system, nullptr, 0, 1, source.data(), 0),
              ERROR_INVALID_ARGUMENT);
}

} // namespace
} // namespace zuvo_test
