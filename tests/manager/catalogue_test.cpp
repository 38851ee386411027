// The catalogue: description files, the folder scan and the records.

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "leak_check.hpp"
#include "manager.hpp"
#include "temp_folder.hpp"

namespace {

// The tests name files relative to the working directory, which has to be m_folder: write() starts
// at its root and app() beneath programs/. The catalogue and the running clients sit in global
// lists, so every test is bracketed by manager_reset().
class Catalogue : public zuvo::testing::descriptor_leak_check {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.ok());
        manager_reset();
        // The reset comes before the base class's step here and in TearDown, so descriptors are
        // looked at only after the previous state has been dropped.
        descriptor_leak_check::SetUp();
    }
    void TearDown() override
    {
        manager_reset();
        descriptor_leak_check::TearDown();
    }

    // Walks the global list from its head and copies each name, so the result keeps list order and
    // outlives the records.
    std::vector<std::string> programs_in_list() const
    {
        std::vector<std::string> programs;
        for (wirelet_list_node *node = app_list.first; node; node = node->next)
            programs.push_back(static_cast<manager_app *>(node->data)->program);
        return programs;
    }

    // As a member it is destroyed after TearDown, so the folder still exists during the final
    // reset.
    temp_folder m_folder;
};

// Contents keep embedded NUL bytes, so they carry their length.
template <size_t N> std::string bytes(const char (&text)[N]) { return std::string(text, N - 1); }

// The content is a std::string because a plain pointer would lose what follows a NUL:
// "icon=i\n\0program=p\n" would shrink to its first 7 characters. Rows without a program leave
// icon null too, as it is then not compared.
struct file_case {
    const char *what;
    std::string content;
    const char *program; // NULL: the file gives no application
    const char *icon;
};

TEST_F(Catalogue, DescriptionFileTable)
{
    // A key counts only at the very start of a line and in lower case. Bytes such as \x01 end a
    // line and the next key is still found, so "program=p\x01icon=i\x1f" gives p and i. A NUL
    // instead hides the rest of its line: in "\0program=p" the key is missed. The last repeat of a
    // key wins even when it is empty, which then rejects the file.
    const file_case cases[] = {
        {"plain", bytes("program=player\nicon=player.tga\n"), "player", "player.tga"},
        {"icon first, CR LF", bytes("icon=a.tga\r\nprogram=p\r\n"), "p", "a.tga"},
        {"tab ends the value", bytes("program=p\nicon=a.tga\tmore text\n"), "p", "a.tga"},
        {"every control byte ends a line", bytes("program=p\x01icon=i\x1f"), "p", "i"},
        {"capital key", bytes("Program=player\nicon=a.tga\n"), nullptr, nullptr},
        {"blank before the key", bytes(" program=p\nicon=a\n"), nullptr, nullptr},
        {"blank before the =", bytes("program =p\nicon=a\n"), nullptr, nullptr},
        {"empty program", bytes("program=\nicon=a.tga\n"), nullptr, nullptr},
        {"empty icon", bytes("program=p\nicon=\n"), nullptr, nullptr},
        {"no icon line", bytes("program=p\n"), nullptr, nullptr},
        {"empty file", bytes(""), nullptr, nullptr},
        {"last of repeated keys", bytes("program=first\nicon=i\nprogram=second\n"), "second", "i"},
        {"last repeated key empty", bytes("program=p\nicon=i\nprogram=\n"), nullptr, nullptr},
        {"program after a NUL", bytes("icon=i\n\0program=p\n"), nullptr, nullptr},
        {"NUL ends its own line", bytes("program=p\nicon=i\0junk\n"), "p", "i"},
        {"no final line feed", bytes("program=p\nicon=i.tga"), "p", "i.tga"},
        {"blanks and high bytes kept", bytes("program= my app \x7f\nicon=\xc3\xa9t\xc3\xa9.tga\n"),
         " my app \x7f", "\xc3\xa9t\xc3\xa9.tga"},
        {"comments and blank lines", bytes("# player\n\nname=x\nprogram=p\n\n\nicon=i\n"), "p",
         "i"},
    };
    int n = 0;
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each row, case0.app onwards, so no row can read what an earlier one left.
        const std::string name = "case" + std::to_string(n++) + ".app";
        m_folder.write(name, c.content);
        manager_app *app = manager_new_app_from_file(name.c_str());
        if (!c.program) {
            EXPECT_EQ(app, nullptr);
            // Null when the row passes; if a record came back after all, it is still released.
            manager_destroy_app(app);
            continue;
        }
        ASSERT_NE(app, nullptr);
        EXPECT_STREQ(app->program, c.program);
        EXPECT_STREQ(app->icon, c.icon);
        EXPECT_EQ(app->running, nullptr);
        manager_destroy_app(app);
    }
}

TEST_F(Catalogue, FilesThatCannotBeReadGiveNothing)
{
    EXPECT_EQ(manager_new_app_from_file("missing.app"), nullptr);
    EXPECT_EQ(manager_new_app_from_file(nullptr), nullptr);
    // On Linux a directory can be opened for reading and fails only at the read, so a successful
    // open is not enough to accept a file.
    ASSERT_EQ(mkdir("folder.app", 0755), 0);
    EXPECT_EQ(manager_new_app_from_file("folder.app"), nullptr);
    // A FIFO would block a plain open until a writer comes; it is refused at
    // once instead.
    ASSERT_EQ(mkfifo("pipe.app", 0644), 0);
    EXPECT_EQ(manager_new_app_from_file("pipe.app"), nullptr);
}

// A description file holds two short lines; a huge one (however it starts)
// is skipped with a message instead of being read whole at start-up.
TEST_F(Catalogue, DescriptionFilesOverTheSizeLimitAreSkipped)
{
    const std::string lines = "program=big\nicon=big.tga\n";
    // The limit itself, one byte more, and 2147483648, which is one more than a signed 32-bit size
    // can hold.
    for (off_t size : {off_t{64 * 1024}, off_t{64 * 1024 + 1}, off_t{1} << 31}) {
        SCOPED_TRACE(size);
        {
            // Truncating resets the previous round's size, and the inner scope closes the stream
            // so that the lines are on disk before the file is extended.
            std::ofstream out("big.app", std::ios::trunc);
            out << lines;
        }
        ASSERT_EQ(truncate("big.app", size), 0); // the rest reads as NUL bytes
        ::testing::internal::CaptureStdout();
        manager_app *app = manager_new_app_from_file("big.app");
        // Capturing stops before the first assertion, so a failure's own message is not swallowed.
        const std::string output = ::testing::internal::GetCapturedStdout();
        // At exactly 65536 bytes the 25 bytes of text are followed by 65511 NULs, and the file
        // must still parse without a message.
        if (size <= 64 * 1024) {
            ASSERT_NE(app, nullptr);
            EXPECT_STREQ(app->program, "big");
            EXPECT_EQ(output, "");
        } else {
            EXPECT_EQ(app, nullptr);
            EXPECT_EQ(output, "Description file big.app is larger than 65536 bytes, skipped\n");
        }
        manager_destroy_app(app);
    }
}

// The suffix matches in any letter case and may be the whole name, as in ".app", but has to come
// last. Having it is not sufficient: broken.app lacks a program, folder.app is a directory that is
// not descended into, and fifo.app is no regular file.
TEST_F(Catalogue, ScanReadsOnlyApplicationFilesInDirectoryOrder)
{
    m_folder.app("upper.APP", "upper", "u.tga");
    m_folder.app(".app", "dot", "d.tga");
    m_folder.app("mixed.aPp", "mixed", "m.tga");
    m_folder.app("x.app.bak", "backup", "b.tga");
    m_folder.app("x.ap", "short", "s.tga");
    m_folder.write("programs/broken.app", "program=\nicon=b.tga\n");
    m_folder.app("folder.app/inner.app", "inner", "i.tga");
    ASSERT_EQ(mkfifo("programs/fifo.app", 0644), 0);

    // Unusable entries are passed over without turning the scan into a failure.
    ASSERT_EQ(manager_fill_apps(), 0);

    // The buttons follow the directory's own order, not a sorted one.
    const std::set<std::string> wanted = {"upper.APP", ".app", "mixed.aPp"};
    const std::map<std::string, std::string> program_of = {
        {"upper.APP", "upper"}, {".app", "dot"}, {"mixed.aPp", "mixed"}};
    // The order of readdir() depends on the file system, so the expectation is read from the same
    // unchanged directory instead of being written down.
    std::vector<std::string> expected;
    DIR *dir = opendir("programs");
    ASSERT_NE(dir, nullptr);
    while (const dirent *entry = readdir(dir)) {
        if (wanted.count(entry->d_name))
            expected.push_back(program_of.at(entry->d_name));
    }
    closedir(dir);
    // Comparing whole vectors also catches a missing, extra or repeated entry.
    EXPECT_EQ(programs_in_list(), expected);
}

TEST_F(Catalogue, ScanWithoutFolderLeavesCatalogueEmpty)
{
    // No test file has been written, so programs/ does not exist; -1 sets this apart from a
    // completed scan.
    EXPECT_EQ(manager_fill_apps(), -1);
    EXPECT_EQ(app_list.first, nullptr);
}

TEST_F(Catalogue, RecordsCopyTheirNamesAndRefuseEmptyOnes)
{
    // A writable array, so that changing it afterwards would show up as "Xlayer" if the record had
    // kept the pointer.
    char program[] = "player";
    manager_app *app = manager_new_app(program, "p.tga");
    ASSERT_NE(app, nullptr);
    program[0] = 'X';
    EXPECT_STREQ(app->program, "player");
    manager_destroy_app(app);

    const char *refused[][2] = {{nullptr, "i"}, {"p", nullptr}, {"", "i"}, {"p", ""}};
    for (const auto &names : refused)
        EXPECT_EQ(manager_new_app(names[0], names[1]), nullptr);

    // Unlike an application, a running client may lack a name; it starts with no application
    // linked.
    manager_running *named = manager_new_running(7, "player");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->client, 7u);
    EXPECT_STREQ(named->name, "player");
    EXPECT_EQ(named->app, nullptr);
    manager_destroy_running(named);
    // The cast gives both list elements the type const char *; a bare nullptr would keep the
    // loop's list from being deduced.
    for (const char *empty : {"", static_cast<const char *>(nullptr)}) {
        manager_running *unnamed = manager_new_running(8, empty);
        ASSERT_NE(unnamed, nullptr);
        // Empty and null names are both stored as null, so code using the record has one case to
        // test for.
        EXPECT_EQ(unnamed->name, nullptr);
        manager_destroy_running(unnamed);
    }
}

// Destroying an application drops its linked client from the running list,
// and an older client of the same program loses its pointer to it instead of
// keeping a dangling one.
TEST_F(Catalogue, DestroyingAnApplicationUnlinksItsClients)
{
    manager_app *app = manager_new_app("player", "p.tga");
    manager_running *older = manager_new_running(1, "player");
    manager_running *newer = manager_new_running(2, "player");
    ASSERT_TRUE(app && older && newer);
    wirelet_list_add(&app_list, app);
    wirelet_list_add(&running_list, older);
    wirelet_list_add(&running_list, newer);
    // Both clients point at the application, but it points back only at the newer one; that back
    // link decides which client is dropped and which merely loses its pointer.
    older->app = app;
    newer->app = app;
    app->running = newer;

    // From here on app and newer must not be dereferenced; the checks go through the list and
    // older, which stays for TearDown's reset.
    wirelet_list_remove_data(&app_list, app, 1);

    ASSERT_NE(running_list.first, nullptr);
    EXPECT_EQ(running_list.first->data, older);
    EXPECT_EQ(running_list.first->next, nullptr);
    EXPECT_EQ(older->app, nullptr);
}

} // namespace
