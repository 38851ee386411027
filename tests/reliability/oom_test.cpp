// Out-of-memory paths of the client library, the toolkit's registry and the
// manager's catalogue: every allocation along each path fails in turn; the
// call returns its stated failure or its full result, crashes nowhere, and
// leaves nothing allocated.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_seam.hpp"
#include "kit.hpp"
#include "manager.hpp"
#include "zuvo.h"

namespace {

using zuvo::testing::fail_each;

// Runs the registry, catalogue and path calls inside fail_each, which repeats a body with failing
// allocations and returns a count that each test holds against a lower bound. A body therefore
// accepts either outcome of its call, checks the result in full when there is one, and gives back
// what it received before it ends. The registry tests start from the same stored text, write it to
// a temporary folder that ZUVO_BASE_PATH names, and compare list order as well as content. The
// catalogue tests work on the global app_list, so they empty it around each run.
std::string read_file(const std::string &path)
{
    // Binary mode on both sides keeps the later comparison byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &content)
{
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // the file closed before the caller goes on; an existing file is truncated.
    std::ofstream(path, std::ios::binary) << content;
}

// Copies the keys in list order, so that a test can check the position of an entry and keep the
// result after the registry is gone.
std::vector<std::string> keys_of(const zuvo_registry *registry)
{
    std::vector<std::string> keys;
    for (wirelet_list_node *node = registry->elements.first; node; node = node->next)
        keys.push_back(static_cast<zuvo_registry_element *>(node->data)->key);
    return keys;
}

class Folder : public ::testing::Test {
protected:
    // The variable must be set before a test makes a registry, and the reg folder must exist
    // because the tests write their files straight into it.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.make_folder("reg"));
        setenv("ZUVO_BASE_PATH", m_base.c_str(), 1);
    }
    // Without this, a later test in the same process would look in a folder that has been removed.
    void TearDown() override { unsetenv("ZUVO_BASE_PATH"); }
    zuvo::testing::temp_folder m_folder{"zuvo-oom"};
    // Has to stay below m_folder: members are initialised in the order of declaration, and this
    // one reads the folder's path.
    const std::string m_base = m_folder.path();
};

// Each line holds a key, a type letter and a value; c and r put a length before the value. The
// length counts decoded bytes: hi%00 is 3 (h, i and a zero byte), and %01%%A is 3 as well (0x01, a
// percent sign and A). The numbers are the largest of 16 and 32 bits, and the last entry is an
// empty value.
constexpr const char *k_registry_file = "volume b 7\n"
                                        "w s 65535\n"
                                        "n l 4294967295\n"
                                        "greeting c 3 hi%00\n"
                                        "data r 3 %01%%A\n"
                                        "none r 0 \n";

TEST_F(Folder, RegistryReadKeepsWhatWasReadBeforeMemoryRanOut)
{
    write_file(m_base + "/reg/settings", k_registry_file);
    const std::vector<std::string> all = {"volume", "w", "n", "greeting", "data", "none"};
    size_t injected = fail_each([&] {
        zuvo_registry *registry = zuvo_new_registry("settings");
        if (registry) {
            // A failed entry ends the reading, and the entries read so far
            // stay; a failed value drops only its own line.
            std::vector<std::string> keys = keys_of(registry);
            // The three-iterator std::equal below reads as many elements of all as there are keys,
            // so a longer list must stop here first.
            ASSERT_LE(keys.size(), all.size());
            // Also true for an empty list and for the complete one.
            bool prefix = std::equal(keys.begin(), keys.end(), all.begin());
            bool one_dropped = false;
            // Tries each single missing entry: with drop 2 the expected keys are volume, w,
            // greeting, data, none. Two missing entries in the middle match neither form.
            for (size_t drop = 0; drop < all.size() && !one_dropped; ++drop) {
                std::vector<std::string> rest = all;
                rest.erase(rest.begin() + static_cast<long>(drop));
                one_dropped = keys == rest;
            }
            EXPECT_TRUE(prefix || one_dropped) << keys.size() << " entries";
            EXPECT_STREQ(registry->name, "settings");
        }
        zuvo_destroy_registry(registry);
    });
    EXPECT_GE(injected, all.size()); // at least one allocation per entry
}

TEST_F(Folder, RegistryInsertStoresOrLeavesTheKeyAbsent)
{
    struct insert_case {
        const char *key;
        wirelet_value value;
    };
    static const char text[] = "a longer string";
    // The zero in the middle shows that length, not a terminator, bounds a blob; 0x25 is the
    // percent sign, which the file format escapes.
    static const unsigned char bytes[] = {1, 0, 0x25};
    insert_case cases[3]{};
    // The keys w and greeting are already in the file, so these two replace an entry; fresh adds
    // one.
    cases[0] = {"w", {}};
    cases[0].value.type = WIRELET_TYPE_SHORT;
    cases[0].value.value.as_short = 9;
    cases[1] = {"greeting", {}};
    cases[1].value.type = WIRELET_TYPE_STRING;
    cases[1].value.value.as_pointer = const_cast<char *>(text);
    // The terminating zero is left out: sizeof gives 16, the length is 15.
    cases[1].value.length = sizeof text - 1;
    cases[2] = {"fresh", {}};
    cases[2].value.type = WIRELET_TYPE_BLOB;
    cases[2].value.value.as_pointer = const_cast<unsigned char *>(bytes);
    cases[2].value.length = sizeof bytes;

    write_file(m_base + "/reg/settings", k_registry_file);
    for (const insert_case &c : cases) {
        SCOPED_TRACE(c.key);
        // Shared by the three functions below: the second makes a registry, the first uses it, the
        // third destroys it, so one run's insertion can't affect the next.
        zuvo_registry *registry = nullptr;
        size_t injected = fail_each(
            [&] {
                int result = zuvo_registry_insert_key(registry, c.key, &c.value);
                zuvo_registry_element *entry = zuvo_registry_retrieve_key(registry, c.key);
                if (result == -1) {
                    // Holds for a key that was in the file too: a failed replacement loses the old
                    // entry instead of keeping its old value.
                    EXPECT_EQ(entry, nullptr);
                    return;
                }
                ASSERT_EQ(result, 0);
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->type, c.value.type);
                // A replaced entry moves to the end, so the last key is the inserted one in both
                // the replacing and the adding case.
                EXPECT_EQ(keys_of(registry).back(), c.key);
            },
            [&] { registry = zuvo_new_registry("settings"); },
            [&] { zuvo_destroy_registry(registry); });
        EXPECT_GE(injected, 2u); // the entry and its key at least
    }
}

TEST_F(Folder, RegistryStoreWritesAllOrLeavesTheOldFile)
{
    const std::string path = m_base + "/reg/settings";
    write_file(path, k_registry_file);
    zuvo_registry *registry = zuvo_new_registry("settings");
    ASSERT_NE(registry, nullptr);
    wirelet_value value{};
    value.type = WIRELET_TYPE_BYTE;
    value.value.as_byte = 8;
    // Done outside fail_each, so that only the storing is put under failure.
    ASSERT_EQ(zuvo_registry_insert_key(registry, "volume", &value), 0);
    const std::string old_content = k_registry_file;
    // The entry moved to the end with its new value.
    const std::string new_content =
        old_content.substr(std::strlen("volume b 7\n")) + "volume b 8\n";

    size_t injected = fail_each([&] {
        // A run that succeeded has left the new content, so the old file is put back before each
        // attempt.
        write_file(path, old_content);
        int result = zuvo_store_registry(registry);
        EXPECT_TRUE(result == 0 || result == -1) << result;
        EXPECT_EQ(read_file(path), result == 0 ? new_content : old_content);
    });
    EXPECT_GE(injected, 1u);
    zuvo_destroy_registry(registry);
    // No temporary file is left beside the registry.
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(m_base + "/reg"))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(Folder, DescriptionFileGivesTheApplicationOrNothing)
{
    const std::string path = m_base + "/clock.app";
    write_file(path, "program=clock\nicon=clock.tga\n");
    size_t injected = fail_each([&] {
        manager_app *app = manager_new_app_from_file(path.c_str());
        if (app) {
            EXPECT_STREQ(app->program, "clock");
            EXPECT_STREQ(app->icon, "clock.tga");
        }
        manager_destroy_app(app);
    });
    EXPECT_GE(injected, 3u); // the content, the program and the icon
}

TEST_F(Folder, CatalogueScanKeepsOnlyWholeApplications)
{
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::create_directories(m_base + "/programs");
    for (const char *name : {"a", "b", "c"})
        write_file(m_base + "/programs/" + name + ".app",
                   std::string("program=") + name + "\nicon=" + name + ".tga\n");
    // manager_fill_apps takes no path, so the process moves to the folder that holds programs; the
    // old directory is restored before the fixture removes this one.
    ASSERT_EQ(chdir(m_base.c_str()), 0);
    size_t injected = fail_each([&] {
        // Entries of an earlier run would otherwise be checked again as if this scan had found
        // them.
        manager_reset();
        manager_fill_apps();
        for (wirelet_list_node *node = app_list.first; node; node = node->next) {
            auto *app = static_cast<manager_app *>(node->data);
            ASSERT_NE(app->program, nullptr);
            ASSERT_NE(app->icon, nullptr);
            EXPECT_EQ(std::string(app->program) + ".tga", app->icon);
        }
        manager_reset();
    });
    // Three files with at least three allocations each, as in the single-file test.
    EXPECT_GE(injected, 9u);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// Needs no fixture, because these helpers are only given strings.
TEST(PathHelpers, UpperPathAndFileEntriesOrNull)
{
    size_t injected = fail_each([] {
        const char *last = nullptr;
        char *upper = zuvo_get_upper_path("/media/Albums/track.ogg", &last);
        if (upper) {
            EXPECT_STREQ(upper, "/media/Albums");
        }
        free(upper);
        zuvo_select_file_object *entry = zuvo_new_select_file_object("track.ogg", 0, 0x10000001u);
        zuvo_destroy_select_file_object(entry);
        char *joined = wirelet_path_join("/media", "Albums");
        if (joined) {
            EXPECT_STREQ(joined, "/media/Albums");
        }
        free(joined);
    });
    // At least one allocation for each of the three calls.
    EXPECT_GE(injected, 3u);
}

} // namespace
