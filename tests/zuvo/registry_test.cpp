// The registry against files in a temporary folder: the line format byte for
// byte, reading hostile files, insert refusals and the safe replacement of
// the file on store.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"

namespace {

using namespace zuvo::testing;
using Registry = registry_fixture;

// The checks are made while compiling; the test has nothing to do at run time. They keep the tail
// of an element, from its type on, laid out like a wirelet_value, so that one can be read through
// a pointer to the other. Reordering or resizing a member of either struct stops the build here.
TEST(RegistryLayout, EntryValueReadsAsBusValue)
{
    static_assert(offsetof(zuvo_registry_element, key) == 0);
    static_assert(offsetof(zuvo_registry_element, type) == sizeof(void *));
    static_assert(offsetof(zuvo_registry_element, value) - offsetof(zuvo_registry_element, type) ==
                  offsetof(wirelet_value, value));
    static_assert(offsetof(zuvo_registry_element, length) - offsetof(zuvo_registry_element, type) ==
                  offsetof(wirelet_value, length));
    // The tail must be at least as large as a whole wirelet_value, or reading one from there would
    // run past the end of the element.
    static_assert(sizeof(zuvo_registry_element) - offsetof(zuvo_registry_element, type) >=
                  sizeof(wirelet_value));
    static_assert(offsetof(zuvo_registry, name) == 0);
    static_assert(offsetof(zuvo_registry, elements) == sizeof(void *));
}

// One entry and the exact line a store must write for it: key, type letter, number or byte count,
// then the encoded bytes for strings and blobs.
struct line_case {
    const char *key;
    wirelet_value value;
    const char *line;
};

// The three bytes take the three forms of the encoding: 0x01 becomes %01, 0x25 is the percent sign
// and is doubled, and 0x41 stays a plain A. The count in the line is that of the decoded bytes, 3,
// not of the six characters written.
const unsigned char k_blob[] = {0x01, 0x25, 0x41};

TEST_F(Registry, EveryTypeIsStoredAsItsLineAndReadBackByteForByte)
{
    // A string's count includes its closing NUL, so even the empty one is stored as 1 and %00. The
    // last text has 11 bytes, as its accented letter takes two, and so counts 12. Bytes from 0x80
    // up are written raw in keys and values alike. An empty blob keeps the space after its count.
    const line_case cases[] = {
        {"volume", byte_value(7), "volume b 7\n"},
        {"w", short_value(65535), "w s 65535\n"},
        {"n", long_value(-1), "n l 4294967295\n"},
        {"greeting", string_value("hi"), "greeting c 3 hi%00\n"},
        {"empty", string_value(""), "empty c 1 %00\n"},
        {"data", blob_value(k_blob, 3), "data r 3 %01%%A\n"},
        {"none", blob_value(k_blob, 0), "none r 0 \n"},
        {"\xC3\xA9t\xC3\xA9", string_value("caf\xC3\xA9 100%\n"),
         "\xC3\xA9t\xC3\xA9 c 12 caf\xC3\xA9 100%%%0A%00\n"},
    };
    zuvo_registry *registry = zuvo_new_registry("settings");
    ASSERT_NE(registry, nullptr);
    std::string expected;
    for (const line_case &c : cases) {
        ASSERT_EQ(zuvo_registry_insert_key(registry, c.key, &c.value), 0) << c.key;
        expected += c.line;
    }
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    EXPECT_EQ(read_file("settings"), expected);
    zuvo_destroy_registry(registry);

    // A new registry is opened so that the values compared below come from the file and not from
    // the entries inserted above.
    registry = zuvo_new_registry("settings");
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(keys(registry).size(), std::size(cases));
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.key);
        const zuvo_registry_element *element = zuvo_registry_retrieve_key(registry, c.key);
        ASSERT_NE(element, nullptr);
        ASSERT_EQ(element->type, c.value.type);
        switch (c.value.type) {
        case WIRELET_TYPE_BYTE: EXPECT_EQ(element->value.as_byte, c.value.value.as_byte); break;
        case WIRELET_TYPE_SHORT: EXPECT_EQ(element->value.as_short, c.value.value.as_short); break;
        case WIRELET_TYPE_LONG: EXPECT_EQ(element->value.as_long, c.value.value.as_long); break;
        case WIRELET_TYPE_STRING:
            EXPECT_EQ(element->length, c.value.length);
            // The expected bytes run one past the length to take in the literal's NUL, matching
            // what entry_bytes returns for a string.
            EXPECT_EQ(entry_bytes(element),
                      std::string(static_cast<const char *>(c.value.value.as_pointer),
                                  c.value.length + 1u));
            break;
        default:
            EXPECT_EQ(element->length, c.value.length);
            EXPECT_EQ(
                entry_bytes(element),
                std::string(static_cast<const char *>(c.value.value.as_pointer), c.value.length));
        }
    }
    zuvo_destroy_registry(registry);
}

TEST_F(Registry, EveryByteValueSurvivesTheEncoding)
{
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    wirelet_value value = blob_value(all, 256);
    zuvo_registry *registry = zuvo_new_registry("bytes");
    ASSERT_EQ(zuvo_registry_insert_key(registry, "all", &value), 0);
    ASSERT_EQ(zuvo_store_registry(registry), 0);

    std::string line = read_file("bytes");
    // Only the final line feed ends the line; no control byte is written raw.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // fail the comparison.
    for (char c : line.substr(0, line.size() - 1))
        EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    // These two places show where the encoding changes: 0x1F is the last control byte in hex and
    // the space after it is raw, while the percent sign is doubled between its raw neighbours.
    EXPECT_NE(line.find("%1F !"), std::string::npos);
    EXPECT_NE(line.find("$%%&"), std::string::npos);

    // Reloading drops the entries in memory and reads the file again, so the element found next
    // has been through both the encoder and the decoder.
    ASSERT_EQ(zuvo_reload_registry(registry), 0);
    const zuvo_registry_element *element = zuvo_registry_retrieve_key(registry, "all");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(entry_bytes(element), std::string(reinterpret_cast<char *>(all), 256));
    zuvo_destroy_registry(registry);
}

// Each bad line is followed by a good one, which must still be read whole.
TEST_F(Registry, BadLinesGiveNoEntryAndTheNextLineIsRead)
{
    // The two keys lie on either side of the key length limit: 257 bytes give no entry, 256 bytes
    // still do.
    const std::string long_key(257, 'k');
    const std::string longest_key(256, 'm');
    // The first lines hold numbers out of their type's range, an unknown type letter or no value.
    // The others are strings and blobs whose count and bytes disagree: a string of count 0 or
    // without a closing NUL, data ending before the count is reached, a broken or cut percent
    // code, and a count that does not fit 16 bits.
    const char *bad_lines[] = {
        "x b 256",  "x q 5",          "x s 65536", "x l 4294967296", "x b -1",    "x b",
        "justakey", "x c 0 ",         "x c 2 ab",  "x c 6 ab",       "x r 4 ab%", "x r 3 %G1z",
        "x r 2 %4", "x c 70000 a%00", "x r 2",     "x c 3 ab%0",
    };
    // The file opens with an empty line and one of spaces only, neither of which may give an entry
    // or disturb the line after it.
    std::string content = "\n  \n";
    int good = 0;
    for (const char *line : bad_lines) {
        // The good line after bad line i is named g and i and holds i + 1, so the first pair is "x
        // b 256" and "g0 b 1". A decoder that ran on into the next line would lose that entry or
        // change its number, and the checks below name which one.
        content += std::string(line) + "\ng" + std::to_string(good) + " b " +
                   std::to_string(good + 1) + "\n";
        ++good;
    }
    // The overlong key is the last bad line. Its good line is a blob instead of a byte, and its
    // lower case %0a shows that the reader takes hex digits the encoder itself writes in upper
    // case.
    content += long_key + " b 1\ng" + std::to_string(good) + " r 1 %0a\n";
    ++good;
    content += longest_key + " s 2\n";
    write_file("hostile", content);

    zuvo_registry *registry = zuvo_new_registry("hostile");
    ASSERT_NE(registry, nullptr);
    std::vector<std::string> expected;
    for (int i = 0; i < good; ++i)
        expected.push_back("g" + std::to_string(i));
    expected.push_back(longest_key);
    EXPECT_EQ(keys(registry), expected);
    // The last good entry is left out here because it is the blob, checked on its own below. With
    // 16 entries in the table, the bytes compared run from 1 to 16.
    for (int i = 0; i + 1 < good; ++i) {
        const zuvo_registry_element *element =
            zuvo_registry_retrieve_key(registry, expected[i].c_str());
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->type, WIRELET_TYPE_BYTE);
        EXPECT_EQ(element->value.as_byte, i + 1);
    }
    const zuvo_registry_element *lf =
        zuvo_registry_retrieve_key(registry, expected[good - 1].c_str());
    ASSERT_NE(lf, nullptr);
    EXPECT_EQ(entry_bytes(lf), "\n");
    zuvo_destroy_registry(registry);
}

// Regression (issue 9, found by fuzzing): a key holding a NUL byte was kept
// cut short or empty, and storing it wrote a line that read back as another
// entry or none.
TEST_F(Registry, KeyHoldingANulByteGivesNoEntry)
{
    // The array's size counts the NUL the compiler adds, hence the - 1 below. The length has to be
    // passed on because a string built from the bare pointer would end at the first NUL, which is
    // the very first byte.
    const char content[] = "\0 b 1\nk\0y b 2\ngood b 3\n";
    write_file("nul", std::string(content, sizeof content - 1));
    zuvo_registry *registry = zuvo_new_registry("nul");
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(keys(registry), std::vector<std::string>{"good"});
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    EXPECT_EQ(read_file("nul"), "good b 3\n");
    zuvo_destroy_registry(registry);
}

// A key written twice reads as its last value; a replacement must not let
// an older line come back, in memory or after a store and reload.
TEST_F(Registry, AKeyPresentSeveralTimesReadsAsItsLastValueAndIsStoredOnce)
{
    write_file("twice", "k b 1\nother b 5\nk b 2\nk b 3\n");
    zuvo_registry *registry = zuvo_new_registry("twice");
    // The key k stands after other although its first line came before it: a later line takes the
    // older entry out and goes to the end of the list.
    EXPECT_EQ(keys(registry), (std::vector<std::string>{"other", "k"}));
    EXPECT_EQ(zuvo_registry_retrieve_key(registry, "k")->value.as_byte, 3);
    wirelet_value ninety_nine = byte_value(99);
    ASSERT_EQ(zuvo_registry_insert_key(registry, "k", &ninety_nine), 0);
    EXPECT_EQ(zuvo_registry_retrieve_key(registry, "k")->value.as_byte, 99);
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    EXPECT_EQ(read_file("twice"), "other b 5\nk b 99\n");
    ASSERT_EQ(zuvo_reload_registry(registry), 0);
    EXPECT_EQ(zuvo_registry_retrieve_key(registry, "k")->value.as_byte, 99);

    // Entries a caller appends to the list itself are also written once.
    auto *appended = static_cast<zuvo_registry_element *>(calloc(1, sizeof(zuvo_registry_element)));
    // Adding to the list directly passes by the replacement an insert makes, so the list now holds
    // k twice, with 99 and then 7. The store has to settle it, and the later entry wins.
    appended->key = strdup("k");
    appended->type = WIRELET_TYPE_BYTE;
    appended->value.as_byte = 7;
    ASSERT_NE(wirelet_list_add(&registry->elements, appended), nullptr);
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    EXPECT_EQ(read_file("twice"), "other b 5\nk b 7\n");
    zuvo_destroy_registry(registry);
}

// Whatever stands at the registry's name is read only when it is a regular
// file of a sensible size: a FIFO would block the reader for good, a link to
// a device would feed it without end. Each gives an empty registry at once.
TEST_F(Registry, OnlyARegularFileWithinTheSizeLimitIsRead)
{
    // Each planter is a lambda without captures, so it converts to a plain function pointer. A
    // failed ASSERT inside returns from the planter alone, not from the test.
    struct planted_case {
        const char *name;
        void (*plant)(const std::string &path);
    } const cases[] = {
        {"FIFO", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"link to /dev/zero",
         [](const std::string &path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
        {"folder", [](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
        {"file over 4 MiB",
         [](const std::string &path) {
             // The temporary stream is closed at the end of this statement, so its text is on disk
             // before truncate stretches the file to 4194305 bytes, one over the limit. Its good
             // first line shows that a file too large is refused whole, not read up to the limit.
             std::ofstream(path) << "k b 1\n";
             ASSERT_EQ(truncate(path.c_str(), (4 << 20) + 1), 0);
         }},
    };
    // Nothing has called write_file yet, so the folder must be made before the planters can put
    // anything in it.
    mkdir(m_folder.c_str(), 0777);
    int n = 0;
    for (const planted_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "planted" + std::to_string(n++);
        c.plant(file_path(name));
        zuvo_registry *registry = zuvo_new_registry(name.c_str());
        ASSERT_NE(registry, nullptr);
        EXPECT_TRUE(keys(registry).empty());
        // Opening still gives a usable, empty registry for such a name; only a reload reports that
        // nothing could be read.
        EXPECT_EQ(zuvo_reload_registry(registry), -1);
        zuvo_destroy_registry(registry);
    }
    // At the limit the file is still read (the rest of it is NUL bytes, which
    // end in one malformed line).
    write_file("limit", "k b 1\n");
    ASSERT_EQ(truncate(file_path("limit").c_str(), 4 << 20), 0);
    zuvo_registry *registry = zuvo_new_registry("limit");
    EXPECT_EQ(keys(registry), std::vector<std::string>{"k"});
    zuvo_destroy_registry(registry);
}

// A store killed before its rename leaves its file under a hidden name; the
// next store removes such files however recent, but only names of exactly
// that pattern, only regular files of the caller's own, and only while no
// store holds their lock. Files kept beside the registry stay however old.
TEST_F(Registry, StoreRemovesOnlyUnlockedLeftoversOfItsOwnPattern)
{
    write_file("settings", "a b 1\n");
    // The planted link points at this file. Its content is checked after the store, to show that
    // clearing leftovers does not reach through a link.
    write_file("victim", "private");
    // The pair sets the access and the modification time. Everything planted gets the same age, so
    // age cannot be what decides between removed and kept.
    const timespec an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    enum class kind { file, locked, link, folder, fifo, other_user };
    struct left_case {
        // The pattern is a dot, the registry's name, ".new-" and exactly six letters or digits.
        // The near misses break one part each: five characters, seven, a hyphen among six, no
        // leading dot, another name. The last four names fit the pattern, so only the kind or the
        // owner of the file can save them.
        const char *name;
        kind planted;
        bool removed;
    } const cases[] = {
        {".settings.new-a1B2c3", kind::file, true}, // left by a killed store
        {".settings.new-Zz9900", kind::file, true},
        {".settings.new-L0cked", kind::locked, false}, // a store still writing
        {"settings.backup", kind::file, false},        // the user's own files
        {"settings.a1B2c3", kind::file, false},
        {"settings.old", kind::file, false},
        {".settings.new-a1B2c", kind::file, false}, // not the pattern
        {".settings.new-a1B2c34", kind::file, false},
        {".settings.new-a1-2c3", kind::file, false},
        {"settings.new-a1B2c3", kind::file, false},
        {".other.new-a1B2c3", kind::file, false}, // another registry's
        {".settings.new-link00", kind::link, false},
        {".settings.new-dir000", kind::folder, false},
        {".settings.new-fifo00", kind::fifo, false},
        {".settings.new-other0", kind::other_user, false},
    };
    std::vector<int> locks;
    for (const left_case &c : cases) {
        const std::string path = file_path(c.name);
        switch (c.planted) {
        case kind::link: ASSERT_EQ(symlink("victim", path.c_str()), 0); break;
        case kind::folder: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
        case kind::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
        default: write_file(c.name, std::string(1000, 'x'));
        }
        if (c.planted == kind::locked) {
            // A flock belongs to the open file and not to the process, so this lock also holds
            // against the store made later in this same process. The descriptor is kept in locks
            // because closing it would release the lock.
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
        // Only root can give a file away, so for other users this case stays a file of their own
        // and is passed over in the checks below.
        if (c.planted == kind::other_user && geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), geteuid() + 4242, getegid()), 0);
        }
        // Without AT_SYMLINK_NOFOLLOW the planted link would pass the new times on to victim and
        // keep its own.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), an_hour_ago, AT_SYMLINK_NOFOLLOW), 0);
    }
    zuvo_registry *registry = zuvo_new_registry("settings");
    wirelet_value two = byte_value(2);
    ASSERT_EQ(zuvo_registry_insert_key(registry, "b", &two), 0);
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    zuvo_destroy_registry(registry);
    // The locks are let go only after the store; released earlier, the locked file would be a
    // leftover like the others and be removed.
    for (int fd : locks)
        close(fd);
    EXPECT_EQ(read_file("settings"), "a b 1\nb b 2\n");
    EXPECT_EQ(read_file("victim"), "private");
    EXPECT_EQ(read_file("settings.backup"), std::string(1000, 'x'));
    std::vector<std::string> entries = folder_entries();
    for (const left_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.planted == kind::other_user && geteuid() != 0)
            continue; // without root the file is the caller's own and goes
        EXPECT_EQ(std::count(entries.begin(), entries.end(), c.name), c.removed ? 0 : 1);
    }
}

// The reader refuses a file over 4 MiB, so a store that would write one
// must fail and keep the file as it was: otherwise it reported success, the
// settings read back empty, and the next store wrote that emptiness over
// them. A file of exactly the limit is stored and read back whole.
TEST_F(Registry, StoreOverTheReadersLimitIsRefusedAndKeepsTheOldFile)
{
    constexpr size_t k_limit = 4 << 20;
    // The encoding leaves the letter a as one byte, so a line's length in the file can be reckoned
    // from the blob's length alone.
    const std::string blob(65535, 'a');
    const std::string blob_line_tail = " r 65535 " + blob + "\n";
    for (size_t extra : {0, 1}) {
        SCOPED_TRACE(extra == 0 ? "at the limit" : "one byte over");
        write_file("big", "old b 1\n");
        zuvo_registry *registry = zuvo_new_registry("big");
        ASSERT_NE(registry, nullptr);
        // The entry goes from memory only; the file still holds it. After a refused store, finding
        // "old b 1" there proves the file was not touched.
        ASSERT_EQ(zuvo_registry_remove_key(registry, "old"), 0);
        // Full blob lines under four-letter keys, then one line that makes
        // up the rest exactly.
        size_t size = 0;
        int n = 0;
        char key[16];
        wirelet_value value = blob_value(blob.data(), 65535);
        // A full line takes 4 + 65545 = 65549 bytes. The loop stops after 63 of them, at 4129587
        // bytes, because one more would leave less than 20000 to the limit. That margin keeps the
        // count of the last line at five digits, which the length reckoned for it depends on.
        while (size + 4 + blob_line_tail.size() <= k_limit - 20000) {
            snprintf(key, sizeof key, "k%03d", n++);
            ASSERT_EQ(zuvo_registry_insert_key(registry, key, &value), 0);
            size += strlen(key) + blob_line_tail.size();
        }
        // "last r N " + N bytes + "\n", N of five digits.
        const size_t rest = k_limit + extra - size;
        // At the limit 4194304 - 4129587 = 64717 bytes are left; less the 14 of "last r 12345 \n"
        // the last blob gets 64703 bytes. One byte over, it gets 64704. The digits in the literal
        // only stand for a count of that width.
        const size_t count = rest - strlen("last r 12345 \n");
        ASSERT_GE(count, 10000u);
        ASSERT_LE(count, 65535u);
        value.length = static_cast<uint16_t>(count);
        ASSERT_EQ(zuvo_registry_insert_key(registry, "last", &value), 0);

        const int expected = extra == 0 ? 0 : -1;
        EXPECT_EQ(zuvo_store_registry(registry), expected);
        if (expected == 0) {
            EXPECT_EQ(read_file("big").size(), k_limit);
            ASSERT_EQ(zuvo_reload_registry(registry), 0);
            EXPECT_EQ(keys(registry).size(), static_cast<size_t>(n) + 1);
        } else {
            EXPECT_EQ(read_file("big"), "old b 1\n");
        }
        // Stored or refused, no temporary file may stay beside the registry.
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"big"});
        zuvo_destroy_registry(registry);
    }
}

// Stores killed at random moments: the reader after each kill finds the
// file of the store before or that of the one killed, whole; at most the
// killed store's own file lies beside it, and the next store removes that.
// Before, 50 such kills left 44-47 temporary files for the next minute.
TEST_F(Registry, StoresKilledAtRandomLeaveTheOldOrTheNewFileAndNoLeftovers)
{
    write_file("settings.backup", "mine b 1\n");
    constexpr int k_keys = 120;
    // About 250 KB, so that a store takes long enough to be killed inside.
    const std::string blob(2000, 'v');
    // Every key is replaced in the same order each time, so although a replaced entry moves to the
    // end of the list, the lines keep the order that expected builds. The blobs never change; the
    // number in the last line alone tells one generation from another.
    auto fill = [&](zuvo_registry *registry, int generation) {
        wirelet_value value = blob_value(blob.data(), static_cast<uint16_t>(blob.size()));
        for (int i = 0; i < k_keys; ++i)
            ASSERT_EQ(zuvo_registry_insert_key(registry, ("k" + std::to_string(i)).c_str(), &value),
                      0);
        wirelet_value number = long_value(generation);
        ASSERT_EQ(zuvo_registry_insert_key(registry, "generation", &number), 0);
    };
    auto expected = [&](int generation) {
        std::string content;
        for (int i = 0; i < k_keys; ++i)
            content += "k" + std::to_string(i) + " r 2000 " + blob + "\n";
        return content + "generation l " + std::to_string(generation) + "\n";
    };
    const std::vector<std::string> kept = {"settings", "settings.backup"};
    auto sorted_entries = [&] {
        std::vector<std::string> entries = folder_entries();
        std::sort(entries.begin(), entries.end());
        return entries;
    };

    zuvo_registry *registry = zuvo_new_registry("settings");
    fill(registry, 0);
    // One undisturbed store is timed to scale the delays to the machine. They range from 0 to
    // three times that time and 100 microseconds more, so kills can fall before the child's first
    // store, inside a store or between two.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    const auto store_time = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    std::mt19937 random(24);
    std::uniform_int_distribution<long> delay(0, 3 * store_time.count() + 100);
    for (int round = 1; round <= 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round uses two numbers of its own, 2 and 3 in the first, 4 and 5 in the second, so
        // the file's content always tells which store it came from.
        const int before = 2 * round, killed = 2 * round + 1;
        fill(registry, before);
        ASSERT_EQ(zuvo_store_registry(registry), 0);
        // This is also the check on the round before: whatever its killed child left must have
        // been removed by the store just made.
        ASSERT_EQ(sorted_entries(), kept);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child works on its copy of the registry and stores the same generation over and over
        // until the signal ends it, so it never returns into the test. Its copy of the registry is
        // never freed.
        if (child == 0) {
            fill(registry, killed);
            for (;;)
                zuvo_store_registry(registry);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(child, SIGKILL);
        int status = 0;
        // Only after the child has been waited for is it certain that it writes no more and that
        // its locks are gone, so the folder can be read.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string content = read_file("settings");
        EXPECT_TRUE(content == expected(before) || content == expected(killed));
        EXPECT_LE(folder_entries().size(), kept.size() + 1);
        zuvo_registry *reader = zuvo_new_registry("settings");
        // The 120 blobs and the generation make 121 entries; a file cut short would give fewer.
        EXPECT_EQ(keys(reader).size(), k_keys + 1u);
        zuvo_destroy_registry(reader);
    }
    // The last round's kill may have left a file too, so one more store is needed before the
    // folder can be expected clean.
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    EXPECT_EQ(sorted_entries(), kept);
    EXPECT_EQ(read_file("settings.backup"), "mine b 1\n");
    zuvo_destroy_registry(registry);
}

TEST_F(Registry, InsertRefusals)
{
    zuvo_registry *registry = zuvo_new_registry("refusals");
    ASSERT_NE(registry, nullptr);
    wirelet_value byte = byte_value(1);
    const std::string key_257(257, 'a');
    const std::string key_256(256, 'a');
    // With its closing NUL this string needs 65536 bytes, one more than a 16-bit count can hold.
    // The string of 65534 further down needs 65535 and is the longest that fits.
    const std::string string_65535(65535, 's');
    wirelet_value too_long = string_value(string_65535.c_str());
    wirelet_value unknown = byte_value(1);
    unknown.type = 6;

    // The results tell the reasons apart: -1 for a missing argument or a value that cannot be
    // stored, -2 for a key that is empty or holds white space, -3 for a key over 256 bytes.
    struct refusal {
        zuvo_registry *registry;
        const char *key;
        const wirelet_value *value;
        int result;
    } const cases[] = {
        {nullptr, "k", &byte, -1},          {registry, nullptr, &byte, -1},
        {registry, "k", nullptr, -1},       {registry, key_257.c_str(), &byte, -3},
        {registry, "two words", &byte, -2}, {registry, "tab\there", &byte, -2},
        {registry, "", &byte, -2},          {registry, "big", &too_long, -1},
        {registry, "odd", &unknown, -1},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.key == nullptr ? "(null)" : c.key);
        EXPECT_EQ(zuvo_registry_insert_key(c.registry, c.key, c.value), c.result);
    }
    EXPECT_TRUE(keys(registry).empty());

    EXPECT_EQ(zuvo_registry_insert_key(registry, key_256.c_str(), &byte), 0);
    // Bytes above 0x7F are no white space, so a key in UTF-8 is accepted and comes back unchanged
    // from the reload.
    EXPECT_EQ(zuvo_registry_insert_key(registry, "\xC3\xBC", &byte), 0);
    const std::string string_65534(65534, 's');
    wirelet_value longest = string_value(string_65534.c_str());
    EXPECT_EQ(zuvo_registry_insert_key(registry, "longest", &longest), 0);
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    ASSERT_EQ(zuvo_reload_registry(registry), 0);
    EXPECT_EQ(keys(registry), (std::vector<std::string>{key_256, "\xC3\xBC", "longest"}));
    EXPECT_EQ(zuvo_registry_retrieve_key(registry, "longest")->length, 65534);

    // A value of an unknown type drops the key it would have replaced.
    EXPECT_EQ(zuvo_registry_insert_key(registry, "longest", &unknown), -1);
    EXPECT_EQ(zuvo_registry_retrieve_key(registry, "longest"), nullptr);
    zuvo_destroy_registry(registry);
}

TEST_F(Registry, ReplacingAKeyMovesItToTheEndOfTheFile)
{
    zuvo_registry *registry = zuvo_new_registry("order");
    wirelet_value one = byte_value(1), two = byte_value(2), three = string_value("x");
    ASSERT_EQ(zuvo_registry_insert_key(registry, "a", &one), 0);
    ASSERT_EQ(zuvo_registry_insert_key(registry, "b", &two), 0);
    ASSERT_EQ(zuvo_registry_insert_key(registry, "a", &three), 0);
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    // The entry a has changed type as well as place: it went in as a byte and is stored as a
    // string of count 2, the letter and its NUL.
    EXPECT_EQ(read_file("order"), "b b 2\na c 2 x%00\n");
    zuvo_destroy_registry(registry);
}

TEST_F(Registry, RemoveRetrieveAndReloadAfterDeletion)
{
    zuvo_registry *registry = zuvo_new_registry("gone");
    wirelet_value one = byte_value(1);
    ASSERT_EQ(zuvo_registry_insert_key(registry, "a", &one), 0);
    // Removing a key that is not there counts as success, since the wanted state is reached; only
    // a missing registry or key gives -1.
    EXPECT_EQ(zuvo_registry_remove_key(registry, "absent"), 0);
    EXPECT_EQ(zuvo_registry_retrieve_key(registry, "absent"), nullptr);
    EXPECT_EQ(zuvo_registry_remove_key(registry, nullptr), -1);
    EXPECT_EQ(zuvo_registry_remove_key(nullptr, "a"), -1);
    EXPECT_EQ(zuvo_registry_retrieve_key(nullptr, "a"), nullptr);
    EXPECT_EQ(keys(registry), std::vector<std::string>{"a"});
    ASSERT_EQ(zuvo_store_registry(registry), 0);

    ASSERT_EQ(unlink(file_path("gone").c_str()), 0);
    // With the file gone a reload fails, and it still empties the registry: the entries in memory
    // are dropped and not kept as a fallback.
    EXPECT_EQ(zuvo_reload_registry(registry), -1);
    EXPECT_TRUE(keys(registry).empty());
    EXPECT_EQ(zuvo_registry_remove_key(registry, "a"), 0);
    zuvo_destroy_registry(registry);
    zuvo_destroy_registry(nullptr);
    zuvo_destroy_registry_element(nullptr);
}

TEST_F(Registry, FolderComesFromTheBasePathOrTheWorkingDirectory)
{
    wirelet_value one = byte_value(1);
    zuvo_registry *registry = zuvo_new_registry("based");
    ASSERT_EQ(zuvo_registry_insert_key(registry, "a", &one), 0);
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    EXPECT_EQ(read_file("based"), "a b 1\n");
    zuvo_destroy_registry(registry);

    // An absolute name is used as it is.
    std::string absolute = m_base + "/elsewhere";
    registry = zuvo_new_registry(absolute.c_str());
    ASSERT_EQ(zuvo_registry_insert_key(registry, "b", &one), 0);
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    EXPECT_EQ(access(absolute.c_str(), R_OK), 0);
    zuvo_destroy_registry(registry);

    // Given a null buffer, getcwd allocates the path itself, which is why it is freed at the end.
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(m_base.c_str()), 0);
    // An empty and an unset variable must both mean the working directory. As that is now m_base,
    // the name resolves to the same file stored above, and its key a is found each time.
    for (const char *base : {"", static_cast<const char *>(nullptr)}) {
        if (base == nullptr)
            unsetenv("ZUVO_BASE_PATH");
        else
            setenv("ZUVO_BASE_PATH", base, 1);
        registry = zuvo_new_registry("based");
        EXPECT_EQ(keys(registry), std::vector<std::string>{"a"});
        zuvo_destroy_registry(registry);
    }
    // The working directory belongs to the whole process, so it is put back for the tests that run
    // after this one.
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
}

TEST_F(Registry, StoreFailsWhenTheFileCannotBeCreated)
{
    zuvo_registry *registry = zuvo_new_registry("/nonexistent-zuvo-folder/x");
    // Opening succeeds although the folder does not exist, as an absent file is just an empty
    // registry. Only the store reports the failure, and the entries stay in memory afterwards.
    ASSERT_NE(registry, nullptr);
    wirelet_value one = byte_value(1);
    ASSERT_EQ(zuvo_registry_insert_key(registry, "a", &one), 0);
    EXPECT_EQ(zuvo_store_registry(registry), -1);
    EXPECT_EQ(keys(registry), std::vector<std::string>{"a"});
    zuvo_destroy_registry(registry);
    EXPECT_EQ(zuvo_store_registry(nullptr), -1);
    EXPECT_EQ(zuvo_reload_registry(nullptr), -1);
}

// Issue 4: a store that cannot finish must leave the settings on disk as
// they were. A file-size limit makes the write fail the way a full disk does.
TEST_F(Registry, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    write_file("keep", "old b 1\n");
    // The size limit and the ignored signal hold for a whole process, so they are set in a child,
    // where they cannot disturb the test's own files.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process that writes past the limit. Ignored, it lets the
        // write fail with an error the store can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        zuvo_registry *registry = zuvo_new_registry("keep");
        const std::string big(1000, 'z');
        wirelet_value value = string_value(big.c_str());
        zuvo_registry_insert_key(registry, "new", &value);
        int result = zuvo_store_registry(registry);
        zuvo_destroy_registry(registry);
        // The child ends with _exit so that it runs neither the fixture's teardown nor the test
        // program's exit handlers a second time. It turns the expected -1 into status 0 for the
        // parent.
        _exit(result == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the store did not report the failed write";
    EXPECT_EQ(read_file("keep"), "old b 1\n");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"keep"});
}

TEST_F(Registry, StoreThroughASymbolicLinkReplacesItsTargetAndKeepsTheMode)
{
    write_file("real", "old b 1\n");
    // The mode is unlike what a newly made file would usually get, so finding it again after the
    // store shows it was carried over to the replacement.
    ASSERT_EQ(chmod(file_path("real").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real", file_path("linked").c_str()), 0);

    zuvo_registry *registry = zuvo_new_registry("linked");
    EXPECT_EQ(keys(registry), std::vector<std::string>{"old"});
    wirelet_value two = byte_value(2);
    ASSERT_EQ(zuvo_registry_insert_key(registry, "new", &two), 0);
    ASSERT_EQ(zuvo_store_registry(registry), 0);
    zuvo_destroy_registry(registry);

    struct stat status;
    // lstat looks at the link itself. A store that renamed its new file over the link's name would
    // leave a regular file here, and real would keep its old content.
    ASSERT_EQ(lstat(file_path("linked").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(read_file("real"), "old b 1\nnew b 2\n");
    ASSERT_EQ(stat(file_path("real").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    std::vector<std::string> entries = folder_entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"linked", "real"}));
}

// The file from tmpfile vanishes when it is closed. The rewind is needed both to read from the
// start and because C demands a reposition between writing and reading one stream.
FILE *stream_of(const std::string &content)
{
    FILE *file = tmpfile();
    fwrite(content.data(), 1, content.size(), file);
    rewind(file);
    return file;
}

std::string rest_of(FILE *file)
{
    std::string rest;
    // The character is kept as an int so that a byte 0xFF, which one case below ends with, is not
    // taken for EOF.
    for (int c = getc(file); c != EOF; c = getc(file))
        rest += static_cast<char>(c);
    return rest;
}

// A failed decoding leaves the line feed it stopped at in the stream, so
// that skipping to the end of the line does not swallow the next line.
TEST(RegistryCoding, DecodingStopsAtTheLineFeed)
{
    struct decode_case {
        const char *input;
        unsigned count;
        int result;
        const char *decoded;
        const char *rest;
    } const cases[] = {
        {" a%0ab\n", 3, 0, "a\nb", "\n"},
        {" %%%41%4a\n", 3, 0, "%AJ", "\n"},
        {" ab\nnext", 3, -1, "", "\nnext"},
        {"\nnext", 0, -1, "", "\nnext"},
        {" a%\nnext", 2, -1, "", "\nnext"},
        {" %4\nnext", 1, -1, "", "\nnext"},
        {" %zz!", 1, -1, "", "!"},
        {" ", 1, -1, "", ""},
        {"", 0, -1, "", ""},
    };
    for (const decode_case &c : cases) {
        SCOPED_TRACE(c.input);
        FILE *file = stream_of(c.input);
        ASSERT_NE(file, nullptr);
        char buffer[8] = {};
        EXPECT_EQ(zuvo_read_blob(file, buffer, c.count), c.result);
        // The buffer is compared on success only; what a failed decoding leaves in it is not part
        // of the rule.
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer, c.count), c.decoded);
        }
        EXPECT_EQ(rest_of(file), c.rest);
        fclose(file);
    }

    FILE *file = stream_of("one\ntwo");
    // The first call skips "one" and returns the line feed it consumed, 10. The second meets the
    // end of the file after "two" and returns 0.
    EXPECT_EQ(zuvo_jump_nl(file), 10);
    EXPECT_EQ(zuvo_jump_nl(file), 0);
    fclose(file);

    file = tmpfile();
    // The bytes sit at the borders of the encoding: those below 0x20 become hex codes and the
    // percent sign is doubled, while the space, 0x7F and 0xFF go out raw.
    const unsigned char bytes[] = {0x00, 0x0A, 0x1F, 0x20, '%', 0x7F, 0xFF};
    zuvo_fprint_blob(file, bytes, sizeof bytes);
    rewind(file);
    EXPECT_EQ(rest_of(file), "%00%0A%1F %%\x7F\xFF");
    fclose(file);
}

} // namespace
