// The server model's tables on their own: timers, buses and shared-memory
// blocks, without a scene around them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "buses.hpp"
#include "kit.hpp"
#include "sharemem.hpp"
#include "timers.hpp"
#include "uids.hpp"
#include "zuvo.h"
#include "zuvo_server/protocol.hpp"

namespace sim {
namespace {

namespace protocol = zuvo::protocol;
using zuvo::server::is_message;
using zuvo::server::number_of;
using zuvo::server::text_of;

// Root may name any file as a block, so the cases that test other checks
// come from root.
constexpr uint32_t k_root = 0;

// Unwraps the uid of a newly made timer or block. It uses EXPECT because ASSERT cannot be used in
// a function that returns a value, so after a refusal the test goes on with whatever value the
// reply held.
uint32_t created(reply r)
{
    EXPECT_EQ(r.kind, ZUVO_SR_NEW_WIDGET) << std::hex << r.value;
    return r.value;
}

// The low 16 bits of a uid, the form in which find_by_wire() and remove() take a timer. The class
// in the top four bits is lost, so the result tells apart uids of one class only.
uint16_t wire(uint32_t uid) { return static_cast<uint16_t>(uid & 0xFFFF); }

// ---------------------------------------------------------------------
// Timers

// (uid, value) of each expiry event, checking that each is an event to
// the owner on the library's event port.
std::vector<std::pair<uint32_t, int32_t>> expiries(std::vector<message> &outbox, uint32_t owner)
{
    std::vector<std::pair<uint32_t, int32_t>> out;
    for (const message &m : outbox) {
        EXPECT_EQ(m.client, owner);
        EXPECT_EQ(m.kind, message_kind::event);
        EXPECT_EQ(m.port, k_event_port);
        EXPECT_TRUE(is_message<protocol::k_timer_event>(m.values));
        // Values are compared as signed numbers, since a timer may carry a negative one such as
        // -7.
        out.emplace_back(number_of<protocol::k_timer_event>(m.values, "timer"),
                         int32_t(number_of<protocol::k_timer_event>(m.values, "value")));
    }
    // Emptied so that the next call sees only what was sent after this one.
    outbox.clear();
    return out;
}

TEST(Timers, FireOnceOrRepeatWithTheirValue)
{
    timer_table timers;
    std::vector<message> outbox;
    // The arguments are owner, value, interval, repeat flag and the current time, so this timer is
    // due once at 1000 + 100 = 1100 and the next one first at 1000 + 40 = 1040.
    uint32_t once = created(timers.create(5, -7, 100, 0, 1000));
    uint32_t every = created(timers.create(5, 9, 40, 1, 1000));
    EXPECT_EQ(once >> 28, ZUVO_UID_TIMER);
    EXPECT_EQ(timers.next_due(), 1040);

    // One millisecond early must send nothing; a timer is due when the time equals its due time,
    // as the next call shows.
    timers.fire(1039, outbox);
    EXPECT_TRUE(outbox.empty());
    timers.fire(1040, outbox);
    timers.fire(1080, outbox);
    timers.fire(1100, outbox);
    using expiry = std::pair<uint32_t, int32_t>;
    // The repeating timer fires at 1040 and 1080, the one-shot at 1100. At 1100 the repeating one
    // stays silent because its next turn is 1080 + 40 = 1120.
    EXPECT_EQ(expiries(outbox, 5), (std::vector<expiry>{{every, 9}, {every, 9}, {once, -7}}));
    EXPECT_EQ(timers.find_by_wire(wire(once)), nullptr) << "a one-shot timer is gone once fired";
    ASSERT_NE(timers.find_by_wire(wire(every)), nullptr);
    EXPECT_EQ(timers.next_due(), 1120);

    // A server that was busy for ten intervals fires once, not ten times,
    // and counts the next interval from now.
    timers.fire(1520, outbox);
    EXPECT_EQ(expiries(outbox, 5).size(), 1u);
    // The timer was due at 1120 and served at 1520. Counting from now gives 1520 + 40 = 1560;
    // counting from the missed due time would give 1160 and a burst of late events.
    EXPECT_EQ(timers.next_due(), 1560);

    ASSERT_EQ(timers.remove(5, wire(every)), reply_ok());
    // With no timer left there is no due time, and -1 says so.
    EXPECT_EQ(timers.next_due(), -1);
}

TEST(Timers, RefusalsAndOwners)
{
    timer_table timers;
    uint32_t mine = created(timers.create(1, 0, 10, 1, 0));
    created(timers.create(2, 0, 10, 1, 0));
    // An interval of zero or less is refused rather than raised to the shortest interval, unlike
    // the 1 ms timers further down.
    EXPECT_EQ(timers.create(1, 0, 0, 1, 0), reply_error(ERROR_INCORRECT_FORMAT));
    EXPECT_EQ(timers.create(1, 0, -5, 1, 0), reply_error(ERROR_INCORRECT_FORMAT));
    // A timer that exists but belongs to another client gets a different error from a uid that
    // names no timer.
    EXPECT_EQ(timers.remove(2, wire(mine)), reply_error(ERROR_RESTRICTED_COMMAND));
    EXPECT_EQ(timers.remove(1, 0x7777), reply_error(ERROR_INVALID_UID));
    timers.forget_owner(1);
    EXPECT_EQ(timers.find_by_wire(wire(mine)), nullptr);
    // Client 2's timer must survive the departure of client 1.
    EXPECT_EQ(timers.all().size(), 1u);
}

TEST(Timers, UidsStayUniqueInTheirLowBitsUntilTheClassIsFull)
{
    timer_table timers;
    // Spread over clients, each within its own limit.
    auto owner = [](uint32_t i) { return 1 + i / uint32_t(timer_table::k_max_timers_per_client); };
    for (uint32_t i = 0; i < k_wire16_uids; ++i)
        ASSERT_EQ(timers.create(owner(i), 0, 10, 1, 0).kind, ZUVO_SR_NEW_WIDGET) << i;
    // A client that owns no timer yet, so the refusal below can come only from the full class and
    // not from the client's own limit.
    const uint32_t fresh = owner(k_wire16_uids) + 1;
    EXPECT_EQ(timers.create(fresh, 0, 10, 1, 0), reply_error(ZUVO_ERROR_CANT_RESERVE_UID));
    // One freed: the counter wraps round to it.
    ASSERT_EQ(timers.remove(owner(0x1234 - 1), 0x1234), reply_ok());
    // Every other number is still taken, so the new timer must get exactly the freed one. The
    // removal above relies on numbering from 1: the timer made at i = 0x1233 carries 0x1234.
    EXPECT_EQ(created(timers.create(fresh, 0, 10, 1, 0)), k_timer_class | 0x1234);
}

// One client cannot take the timers of all: it has a limit of its own, and
// its timers fire no more often than the shortest interval.
TEST(Timers, EachClientHasALimitAndAShortestInterval)
{
    timer_table timers;
    // One-shot timers with a 1 ms interval, made at time 0, which the table stretches to its
    // shortest interval.
    for (size_t i = 0; i < timer_table::k_max_timers_per_client; ++i)
        ASSERT_EQ(timers.create(1, 0, 1, 0, 0).kind, ZUVO_SR_NEW_WIDGET) << i;
    EXPECT_EQ(timers.create(1, 0, 1, 0, 0), reply_error(ZUVO_ERROR_CANT_RESERVE_UID));
    EXPECT_EQ(timers.create(2, 0, 1, 0, 0).kind, ZUVO_SR_NEW_WIDGET) << "another client";
    std::vector<message> outbox;
    timers.fire(timer_table::k_min_interval_ms - 1, outbox);
    EXPECT_TRUE(outbox.empty()) << "a 1 ms timer fired before the shortest interval";
    timers.fire(timer_table::k_min_interval_ms, outbox);
    // The extra one is client 2's timer. The refused request left nothing behind that could fire.
    EXPECT_EQ(outbox.size(), timer_table::k_max_timers_per_client + 1);
}

// ---------------------------------------------------------------------
// Buses

struct notice {
    // The client the notice is sent to, which is the owner of the bus, as opposed to the member
    // that joined or left.
    uint32_t to;
    // The port the owner gave to register_bus().
    int32_t port;
    uint32_t code;
    uint32_t member;
    std::string bus;
    // Lets a test compare whole lists of notices, so their order counts as well as their fields.
    bool operator==(const notice &) const = default;
};

// Turns the queued messages into comparable notices and empties the outbox, so each call covers
// only the steps since the last one.
std::vector<notice> notices(std::vector<message> &outbox)
{
    std::vector<notice> out;
    for (const message &m : outbox) {
        EXPECT_EQ(m.kind, message_kind::bus_notice);
        // A constexpr reference can serve as a template argument, which gives the layout a short
        // name here.
        constexpr const auto &bus_notice = protocol::k_bus_notice;
        EXPECT_TRUE(is_message<bus_notice>(m.values));
        out.push_back({m.client, m.port, number_of<bus_notice>(m.values, "request"),
                       number_of<bus_notice>(m.values, "client_uid"),
                       text_of<bus_notice>(m.values, "name")});
    }
    outbox.clear();
    return out;
}

TEST(Buses, OwnersHearWhoJoinsAndLeaves)
{
    bus_registry buses;
    std::vector<message> outbox;
    std::string music = "music", news = "news";
    // The last argument is the port on which the owner wants its notices; 0 asks for none.
    ASSERT_EQ(buses.register_bus(1, &music, 40), reply_ok());
    ASSERT_EQ(buses.register_bus(1, &news, 0), reply_ok()); // an owner that hears nothing
    ASSERT_EQ(buses.subscribe(2, &music, outbox), reply_ok());
    ASSERT_EQ(buses.subscribe(2, &news, outbox), reply_ok());
    ASSERT_EQ(buses.subscribe(3, &music, outbox), reply_ok());
    ASSERT_EQ(buses.unsubscribe(3, &music, outbox), reply_ok());
    // Five calls but three notices: both joins of client 2 succeed, yet the one to "news" stays
    // silent because that bus has port 0.
    EXPECT_EQ(notices(outbox),
              (std::vector<notice>{{1, 40, ZUVO_REQUEST_SUBSCRIBE_TO_BUS, 2, "music"},
                                   {1, 40, ZUVO_REQUEST_SUBSCRIBE_TO_BUS, 3, "music"},
                                   {1, 40, ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS, 3, "music"}}));

    // A member leaving the server leaves every bus it joined.
    buses.forget_client(2, outbox);
    // Client 2 was on both buses, but again only "music" has a port to report to.
    EXPECT_EQ(notices(outbox),
              (std::vector<notice>{{1, 40, ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS, 2, "music"}}));
    EXPECT_TRUE(buses.find("music")->subscribers.empty());
    EXPECT_TRUE(buses.find("news")->subscribers.empty());

    // The owner leaving takes its buses along, and tells nobody.
    ASSERT_EQ(buses.subscribe(3, &music, outbox), reply_ok());
    // Drops the notice of the join just made, so that the check below sees only what the owner's
    // departure sends. Client 3 is a member at that moment and still hears nothing.
    outbox.clear();
    buses.forget_client(1, outbox);
    EXPECT_TRUE(outbox.empty());
    EXPECT_TRUE(buses.all().empty());
}

TEST(Buses, RefusalsCarryTheErrorCodes)
{
    bus_registry buses;
    std::vector<message> outbox;
    // "nobody" is never registered. It also serves the two port cases as an acceptable name, so
    // that the port alone is the reason for the refusal.
    std::string music = "music", empty, unknown = "nobody";
    ASSERT_EQ(buses.register_bus(1, &music, 0), reply_ok());
    ASSERT_EQ(buses.subscribe(2, &music, outbox), reply_ok());
    // The calls run while this table is built, in the order listed, and the loop below only
    // compares their replies. Each case therefore meets the state left by those before it: client
    // 1 owns "music", client 2 is its member. That works because a refusal changes nothing.
    const struct {
        const char *name;
        reply got;
        uint32_t code;
    } cases[] = {
        {"no name", buses.register_bus(2, nullptr, 0), ZUVO_ERROR_INVALID_BUS},
        {"empty name", buses.register_bus(2, &empty, 0), ZUVO_ERROR_INVALID_BUS},
        {"registered twice", buses.register_bus(2, &music, 0), ZUVO_ERROR_BUS_ALREADY_REGISTERED},
        {"notices on the library's event port",
         buses.register_bus(2, &unknown, static_cast<int32_t>(ZUVO_PORT_EVENT)),
         ZUVO_ERROR_INVALID_IPC_PORT},
        {"notices on a request code",
         buses.register_bus(2, &unknown, static_cast<int32_t>(ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS)),
         ZUVO_ERROR_INVALID_IPC_PORT},
        {"unregistering another's bus", buses.unregister_bus(2, &music), ZUVO_ERROR_NO_OWNER},
        {"unregistering an unknown bus", buses.unregister_bus(1, &unknown), ZUVO_ERROR_INVALID_BUS},
        {"unregistering without a name", buses.unregister_bus(1, nullptr), ZUVO_ERROR_INVALID_BUS},
        {"joining twice", buses.subscribe(2, &music, outbox), ZUVO_ERROR_ALREADY_SUBSCRIBED},
        {"joining an unknown bus", buses.subscribe(2, &unknown, outbox), ZUVO_ERROR_INVALID_BUS},
        {"joining without a name", buses.subscribe(2, nullptr, outbox), ZUVO_ERROR_INVALID_BUS},
        {"leaving a bus not joined", buses.unsubscribe(3, &music, outbox),
         ZUVO_ERROR_NOT_SUBSCRIBED},
        {"leaving an unknown bus", buses.unsubscribe(2, &unknown, outbox), ZUVO_ERROR_INVALID_BUS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, reply_error(c.code));
    }
    EXPECT_EQ(buses.all().size(), 1u) << "nothing refused was registered";
    // The owner may drop a bus that still has a member; client 2 is subscribed at this point.
    ASSERT_EQ(buses.unregister_bus(1, &music), reply_ok());
    EXPECT_EQ(buses.find("music"), nullptr);
}

// ---------------------------------------------------------------------
// Shared-memory blocks

// Files in /dev/shm, removed at the end.
struct SharememTest : ::testing::Test {
    // The process id keeps test runs going on at the same time from using each other's files.
    std::string base = "/dev/shm/sim_parts_" + std::to_string(::getpid()) + "_";
    // Paths to unlink after the test; whatever a test creates without file() it must add itself.
    std::vector<std::string> made;
    sharemem_table blocks;

    // Makes a file of the given size and returns its path. Growing it with ftruncate() fills it
    // with zeros and takes up no room for the pixels, so even a very large file is cheap.
    std::string file(const std::string &name, off_t size)
    {
        std::string path = base + name;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        made.push_back(path);
        return path;
    }
    // Runs even when an ASSERT ended the test early. unlink() does not remove folders, so a test
    // that makes one has to remove it.
    void TearDown() override
    {
        for (const auto &path : made)
            ::unlink(path.c_str());
    }
};

TEST_F(SharememTest, MapsPlainFilesLargeEnoughForThePixels)
{
    std::string path = file("block", 4 * 2 * 3);
    uint32_t plain = created(blocks.create(1, k_root, 4, 2, 0, path));
    uint32_t alpha = created(blocks.create(1, k_root, 4, 2, 1, path));
    EXPECT_EQ(plain & 0xF0000000, k_sharemem_class);
    const sharemem_block *b = blocks.find(alpha);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->has_alpha);
    EXPECT_EQ(b->size, 4u * 2 * 3);
    ASSERT_NE(b->read(), nullptr);
    EXPECT_EQ(b->read()[0], 0);

    EXPECT_EQ(blocks.owned_by(2, plain).refusal(), reply_error(ERROR_RESTRICTED_COMMAND));
    EXPECT_EQ(blocks.owned_by(1, 0x40000777).refusal(), reply_error(ERROR_INVALID_SHAREMEM_UID));
    EXPECT_EQ(blocks.owned_by(1, plain).get(), blocks.find(plain));
    blocks.forget_owner(1);
    EXPECT_TRUE(blocks.all().empty());
}

// The server reads a block with its own rights: only a file of the
// requesting peer's own user is taken (root may name any), so no client can
// show another user's private file on the screen.
TEST_F(SharememTest, TakesOnlyTheRequestingUsersOwnFilesButRootsAny)
{
    std::string path = file("owned", 4 * 2 * 2);
    const uint32_t mine = ::geteuid();
    const struct {
        const char *name;
        uint32_t user;
        bool taken;
    } cases[] = {
        {"its owner", mine, true},
        {"another user", mine + 1, false},
        {"the unknown user", uint32_t(-1), false},
        {"root", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reply r = blocks.create(1, c.user, 4, 2, 0, path);
        EXPECT_EQ(r.kind == ZUVO_SR_NEW_WIDGET, c.taken) << std::hex << r.value;
    }
}

// A client may cut its file short after the block was made; reading it
// then must neither kill the server (as a mapping would, with SIGBUS) nor
// show stale bytes: the block reads as missing until the file is whole.
TEST_F(SharememTest, ATruncatedFileReadsAsMissingInsteadOfKillingTheServer)
{
    std::string path = file("cut", 4 * 2 * 2);
    uint32_t uid = created(blocks.create(1, k_root, 4, 2, 0, path));
    const sharemem_block *b = blocks.find(uid);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->read(), nullptr);
    for (off_t size : {off_t{0}, off_t{4 * 2 * 2 - 1}}) {
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
        EXPECT_EQ(b->read(), nullptr) << size;
    }
    ASSERT_EQ(::truncate(path.c_str(), 4 * 2 * 2), 0);
    EXPECT_NE(b->read(), nullptr);
}

TEST_F(SharememTest, RefusesWhatIsNoPlainFileDirectlyInDevShm)
{
    std::string small = file("small", 4 * 2 * 2);
    std::string link = base + "link";
    ASSERT_EQ(::symlink(small.c_str(), link.c_str()), 0);
    made.push_back(link);
    // A FIFO would hold the server in open() if it were opened blocking.
    std::string fifo = base + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    made.push_back(fifo);
    std::string folder = base + "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Sparse, it costs its maker nothing, but every draw copies a block.
    std::string large = file("large", off_t(8193) * 4096 * 2);

    const struct {
        const char *name;
        uint16_t width, height;
        uint8_t alpha;
        std::string path;
    } cases[] = {
        {"outside /dev/shm", 2, 2, 0, "/etc/passwd"},
        {"escaping /dev/shm", 2, 2, 0, "/dev/shm/../etc/passwd"},
        {"in a folder below", 2, 2, 0, folder + "/x"},
        {"the folder itself", 2, 2, 0, "/dev/shm/"},
        {"dot", 2, 2, 0, "/dev/shm/."},
        {"a symbolic link", 2, 2, 0, link},
        {"a FIFO", 2, 2, 0, fifo},
        {"a folder", 2, 2, 0, folder},
        {"missing", 2, 2, 0, base + "missing"},
        {"too small for the alpha plane", 4, 2, 1, small},
        {"too small for the pixels", 5, 2, 0, small},
        {"no width", 0, 2, 0, small},
        {"no height", 2, 0, 0, small},
        {"over 64 MiB, in a file that holds it", 8193, 4096, 0, large},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blocks.create(1, k_root, c.width, c.height, c.alpha, c.path),
                  reply_error(ERROR_CANT_SHARE_MEM));
    }
    ::rmdir(folder.c_str());
    EXPECT_TRUE(blocks.all().empty());
    EXPECT_EQ(blocks.create(1, k_root, 4, 2, 0, small).kind, ZUVO_SR_NEW_WIDGET);
    EXPECT_EQ(blocks.create(1, k_root, 8192, 4096, 0, large).kind, ZUVO_SR_NEW_WIDGET) << "64 MiB";
}

// A table of another folder takes its blocks from there alone: the
// folder's own files, not /dev/shm's, and nothing that leaves it.
TEST_F(SharememTest, ATableOfAnotherFolderTakesOnlyThatFoldersFiles)
{
    zuvo::testing::temp_folder temp("sim-parts");
    ASSERT_TRUE(temp.ok());
    const std::string &folder = temp.path();
    std::string inside = folder + "/block";
    int fd = ::open(inside.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4 * 2 * 2), 0);
    ::close(fd);
    std::string in_dev_shm = file("elsewhere", 4 * 2 * 2);

    sharemem_table private_blocks(folder);
    EXPECT_EQ(private_blocks.create(1, k_root, 4, 2, 0, inside).kind, ZUVO_SR_NEW_WIDGET);
    for (const std::string &path : {in_dev_shm, folder + "/../" + folder.substr(5) + "/block",
                                    folder + "/", folder + "block"})
        EXPECT_EQ(private_blocks.create(1, k_root, 4, 2, 0, path),
                  reply_error(ERROR_CANT_SHARE_MEM))
            << path;
}

} // namespace
} // namespace sim
