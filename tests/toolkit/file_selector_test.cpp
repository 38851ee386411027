// The file selector on temporary folders against the scripted server.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <set>
#include <string>

#include "toolkit_fixture.hpp"

namespace {

using namespace toolkit_test;

// The selector's buttons must name this port, and the presses are sent to it. It differs from the
// notify port 0x80000001 that the show request carries.
constexpr uint32_t k_port = 0x80000002u;

// A folder the selector leaves open fails the test.
class FileSelector : public zuvo::testing::descriptor_leak_check {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.ok()); }
    void make_file(const std::string &name) const
    {
        // Without O_EXCL an existing file is simply opened, so a test may ask for the same name
        // twice, as the huge folder's second pass does.
        int fd = open((m_root + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        // A failed ASSERT leaves just this helper, not the test that called it; the failure is
        // still recorded.
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void make_folder(const std::string &name) const
    {
        ASSERT_EQ(mkdir((m_root + "/" + name).c_str(), 0755), 0);
    }

    // Runs act once the selector waits for a press on its nth tab: after the
    // first tab's repaint, or after a later tab destroyed the one before.
    static void when_waiting_on_tab(scripted_server &server, int nth,
                                    std::function<void(session &)> act)
    {
        // The rules count from 0. For nth 2 the press waits for the destroy request at index 1,
        // which removes the second tab once the third has replaced it.
        auto &rule = nth == 0 ? server.on(ZUVO_REQUEST_REPAINT_SCREEN).nth(0)
                              : server.on(ZUVO_REQUEST_DESTROY_TAB).nth(nth - 1);
        // The rule runs long after this function has returned, so act is captured by value; a
        // reference would dangle.
        rule.then([act](session &s, const request &) { act(s); });
    }

    // Presses the button named name (text or picture) on the nth tab shown.
    static void press_on_tab(scripted_server &server, int nth, std::string name)
    {
        // The button is looked up when the rule fires, since its uid does not exist yet when the
        // test sets the rule.
        when_waiting_on_tab(server, nth,
                            [name](session &s) { s.press(button_named(s, name), k_port); });
    }

    // The requests made for the nth tab, from its creation to the next's.
    static std::vector<request> tab_requests(const scripted_server &server, int nth)
    {
        std::vector<request> result;
        // Starting at -1 leaves out requests sent before the first tab, and makes the first
        // NEW_TAB number 0.
        int tab = -1;
        for (const request &r : server.requests()) {
            // The count goes up before the comparison, so a tab's own NEW_TAB opens its list. The
            // destroy request for the tab it replaced falls in the same list, as it is sent after
            // the new tab was made.
            if (r.code == ZUVO_REQUEST_NEW_TAB)
                ++tab;
            if (tab == nth)
                result.push_back(r);
        }
        return result;
    }

    // The entry buttons (event port, plain flags) of the nth tab shown.
    static std::vector<widget> entries_of_tab(const scripted_server &server, int nth)
    {
        // The flags must equal 0x4 exactly, which keeps out header buttons such as Cancel with its
        // 0x20807.
        std::vector<widget> result;
        for (const request &r : tab_requests(server, nth))
            if (r.code == ZUVO_REQUEST_NEW_BUTTON &&
                number_of<ZUVO_REQUEST_NEW_BUTTON>(r, "flags") == 0x4u)
                result.push_back(button_of(r));
        return result;
    }

    // The order is that of the requests, so comparing the result with a list also checks the
    // sorting.
    static std::vector<std::string> names(const std::vector<widget> &entries)
    {
        std::vector<std::string> result;
        for (const widget &w : entries)
            result.push_back(w.text);
        return result;
    }

    // Whether the nth tab offers the way up.
    static bool offers_up(const scripted_server &server, int nth)
    {
        // The way up is known by its picture alone. Previous in a paged folder has the same
        // picture, so this helper suits tabs without a page row.
        int tab = -1;
        for (const request &r : server.requests()) {
            if (r.code == ZUVO_REQUEST_NEW_TAB)
                ++tab;
            if (tab == nth && r.code == ZUVO_REQUEST_NEW_BUTTON &&
                text_of<ZUVO_REQUEST_NEW_BUTTON>(r, "picture") == "arrow_left.tga")
                return true;
        }
        return false;
    }

    // This takes the labels of every tab since the last clear. Without a page row a tab has one
    // label, its title, so the result is the list of folders visited.
    static std::vector<std::string> titles(const scripted_server &server)
    {
        std::vector<std::string> result;
        for (const request &r : server.requests_of(ZUVO_REQUEST_NEW_LABEL))
            result.push_back(text_of<ZUVO_REQUEST_NEW_LABEL>(r, "text"));
        return result;
    }

    // m_folder must stay declared before m_root, because members are initialised in that order and
    // m_root is read from it.
    zuvo::testing::temp_folder m_folder{"zuvo-selector"};
    const std::string m_root = m_folder.path();
};

// One folder holds a case of each sort: sound files with extensions in either case, another kind
// of file, a hidden file, a folder and a symbolic link. The hidden file and the link must be
// missing from the list.
TEST_F(FileSelector, ListsFoldersFirstWithTheirIconsAndReturnsTheChosenPath)
{
    make_file("b.MP3");
    make_file("A.ogg");
    make_file("c.txt");
    make_file(".profile");
    make_folder("Zeta");
    // The link points to a folder and still must not be listed, neither as a folder nor as a file.
    ASSERT_EQ(symlink((m_root + "/Zeta").c_str(), (m_root + "/link").c_str()), 0);

    connected client;
    ASSERT_NE(client.system, nullptr);
    // The press has to be arranged before the call, since zuvo_select_file returns only when the
    // choice is over.
    press_on_tab(client.server, 0, "b.MP3");
    // Clearing makes the selector's first tab number 0 for the helpers that count tabs.
    client.server.clear_requests();
    char *path = zuvo_select_file(client.system, m_root.c_str(), 0, nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), m_root + "/b.MP3");
    // The path belongs to the caller, who releases it with free.
    free(path);

    std::vector<widget> entries = entries_of_tab(client.server, 0);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"Zeta", "A.ogg", "b.MP3", "c.txt"}));
    // b.MP3 gets the sound picture too, so the extension is matched without regard to case.
    const char *pictures[] = {"folder.tga", "sound.tga", "sound.tga", "anyfile.tga"};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].picture, pictures[i]);
        // Rows are 36 apart and 34 high, which leaves 2 pixels between them: the four start at y
        // 49, 85, 121 and 157. The width is the screen's 240 less 5 on either side.
        EXPECT_EQ(
            (std::vector<int>{entries[i].x, entries[i].y, entries[i].width, entries[i].height}),
            (std::vector<int>{5, 49 + 36 * static_cast<int>(i), 230, 34}));
        EXPECT_EQ(entries[i].event_port, k_port);
    }

    // Background, margins and entries come before the header.
    std::vector<uint32_t> codes = codes_of(client.server.requests());
    std::vector<uint32_t> head(codes.begin(), codes.begin() + 3);
    EXPECT_EQ(head, (std::vector<uint32_t>{ZUVO_REQUEST_NEW_TAB, ZUVO_REQUEST_SET_TAB_BG,
                                           ZUVO_REQUEST_SET_TAB_MARGINS}));
    // Three requests set up the tab (0 to 2) and four make the entries (3 to 6), so index 7 is the
    // first of the header, its colour bar. Another entry in the folder would move this index.
    EXPECT_EQ(codes[7], ZUVO_REQUEST_NEW_COLOR_AREA);
    request margins = client.server.requests_of(ZUVO_REQUEST_SET_TAB_MARGINS).at(0);
    EXPECT_EQ(number_of<ZUVO_REQUEST_SET_TAB_MARGINS>(margins, "margin_2"), 5u);
    widget title = label_of(client.server.requests_of(ZUVO_REQUEST_NEW_LABEL).at(0));
    // The title ends at 44 + 152 = 196, 5 pixels before Cancel at 201.
    EXPECT_EQ((std::vector<int>{title.x, title.y, title.width, title.height}),
              (std::vector<int>{44, 5, 152, 34}));
    // The title is the last part of the path, not the whole of it.
    EXPECT_EQ(title.text, m_root.substr(m_root.rfind('/') + 1));
    EXPECT_EQ(title.flags, 0x803u);
    // The folder shown is the start folder, and from there no way up is offered unless a flag asks
    // for it.
    EXPECT_FALSE(offers_up(client.server, 0));
    std::vector<widget> header = buttons_of(client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON));
    EXPECT_EQ(header.back().picture, "cancel.tga");
    EXPECT_EQ((std::vector<int>{header.back().x, header.back().y}), (std::vector<int>{201, 5}));
    EXPECT_EQ(header.back().flags, 0x20807u);

    // The first tab is shown with mode 3; moves to other folders use other modes.
    request show = client.server.requests_of(ZUVO_REQUEST_SET_VISIBLE_TAB).at(0);
    EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(show, "mode"), 3u);
    EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(show, "notify_port"), 0x80000001u);
    // The tab still on screen when the choice ends is destroyed with flag 8, whereas a tab
    // replaced by another gets 0.
    EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(
                  client.server.requests_of(ZUVO_REQUEST_DESTROY_TAB).back(), "destroy_flags"),
              8u);
}

// Each case differs just in flags and kinds over the same folder. Folders are listed whatever the
// kinds say, so that the user can still move through them.
TEST_F(FileSelector, KindsHiddenEntriesAndFolderMode)
{
    make_file("x.APP");
    make_file("y.app");
    make_file("song.mp3");
    make_file("plain");
    make_file(".hidden");
    make_folder("sub");
    // The value 1 ends a list of kinds. {1} alone therefore names none and hides all files, {0, 1}
    // names kind 0, which the file without an extension has, and a null pointer does not filter at
    // all.
    const int32_t apps[] = {5, 1};
    const int32_t nothing[] = {1};
    const int32_t plain_only[] = {0, 1};
    struct filter_case {
        const char *name;
        uint32_t flags;
        const int32_t *kinds;
        std::vector<std::string> listed;
    } const cases[] = {
        {"applications", 0, apps, {"sub", "x.APP", "y.app"}},
        {"no kinds", 0, nothing, {"sub"}},
        {"kind 0", 0, plain_only, {"sub", "plain"}},
        {"hidden",
         ZUVO_SELECT_SHOW_HIDDEN,
         nullptr,
         {"sub", ".hidden", "plain", "song.mp3", "x.APP", "y.app"}},
        {"folder mode", ZUVO_SELECT_FOLDER, nullptr, {"sub"}},
    };
    // Every case gets its own client, so no rule or request of the case before is left over.
    for (const filter_case &c : cases) {
        SCOPED_TRACE(c.name);
        connected client;
        ASSERT_NE(client.system, nullptr);
        // Cancel ends the call with null, and the tab's requests remain to be examined.
        press_on_tab(client.server, 0, "cancel.tga");
        client.server.clear_requests();
        EXPECT_EQ(zuvo_select_file(client.system, m_root.c_str(), c.flags, c.kinds), nullptr);
        EXPECT_EQ(names(entries_of_tab(client.server, 0)), c.listed);
    }

    // Folder mode: a narrower title and Select, which returns the folder shown.
    connected client;
    ASSERT_NE(client.system, nullptr);
    press_on_tab(client.server, 0, "ok.tga");
    client.server.clear_requests();
    // In folder mode the result is the folder on screen, so no entry has to be pressed.
    char *path = zuvo_select_file(client.system, m_root.c_str(), ZUVO_SELECT_FOLDER, nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), m_root);
    free(path);
    // The title is 114 wide here instead of 152, 38 less, to make room for Select.
    EXPECT_EQ(label_of(client.server.requests_of(ZUVO_REQUEST_NEW_LABEL).at(0)).width, 240 - 126);
    // Select is the last button made in this mode, where it is Cancel otherwise. It stands at 162,
    // 39 to the left of Cancel's usual 201.
    widget select = buttons_of(client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON)).back();
    EXPECT_EQ(select.picture, "ok.tga");
    EXPECT_EQ(select.x, 240 - 78);
}

// Three tabs are shown: the start folder, sub, and the start folder again. The slash at the end of
// the start path makes the first and the third differ in title and in the way up.
TEST_F(FileSelector, DownAndUpFromAStartPathWithATrailingSlash)
{
    make_folder("sub");
    make_file("sub/inner.txt");
    connected client;
    ASSERT_NE(client.system, nullptr);
    press_on_tab(client.server, 0, "sub");
    press_on_tab(client.server, 1, "arrow_left.tga");
    press_on_tab(client.server, 2, "cancel.tga");
    client.server.clear_requests();
    // The selector keeps the path as given, slash included, until the first move.
    std::string start = m_root + "/";
    EXPECT_EQ(zuvo_select_file(client.system, start.c_str(), 0, nullptr), nullptr);

    EXPECT_EQ(names(entries_of_tab(client.server, 1)), std::vector<std::string>{"inner.txt"});
    // Back up, the path has lost its final slash and so differs from the start.
    EXPECT_FALSE(offers_up(client.server, 0));
    EXPECT_TRUE(offers_up(client.server, 1));
    EXPECT_TRUE(offers_up(client.server, 2));
    std::string last = m_root.substr(m_root.rfind('/') + 1);
    // The first title keeps the slash of the start path; after going down and up the same folder
    // is titled without it.
    EXPECT_EQ(titles(client.server), (std::vector<std::string>{last + "/", "sub", last}));
    std::vector<request> shows = client.server.requests_of(ZUVO_REQUEST_SET_VISIBLE_TAB);
    ASSERT_EQ(shows.size(), 3u);
    // Mode 3 is for the first tab, 2 for going down into a folder and 1 for going back up.
    EXPECT_EQ((std::vector<uint32_t>{number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(shows[0], "mode"),
                                     number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(shows[1], "mode"),
                                     number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(shows[2], "mode")}),
              (std::vector<uint32_t>{3, 2, 1}));
    // Each replaced tab is destroyed at once, the last one deferred.
    std::vector<request> destroys = client.server.requests_of(ZUVO_REQUEST_DESTROY_TAB);
    ASSERT_EQ(destroys.size(), 3u);
    EXPECT_EQ(
        (std::vector<uint32_t>{number_of<ZUVO_REQUEST_DESTROY_TAB>(destroys[0], "destroy_flags"),
                               number_of<ZUVO_REQUEST_DESTROY_TAB>(destroys[1], "destroy_flags"),
                               number_of<ZUVO_REQUEST_DESTROY_TAB>(destroys[2], "destroy_flags")}),
        (std::vector<uint32_t>{0, 0, 8}));
    // The destroy request carries just the low 16 bits of the tab's uid, so the created uid is
    // masked before comparing.
    EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(destroys[0], "tab"),
              client.server.created(ZUVO_REQUEST_NEW_TAB, 0) & 0xFFFF);
    EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(destroys[2], "tab"),
              client.server.created(ZUVO_REQUEST_NEW_TAB, 2) & 0xFFFF);
}

// ZUVO_SELECT_ALWAYS_UP offers the way up even in the start folder. Pressing it at "/" must show
// "/" once more instead of ending or making an empty path. The entries depend on the machine, so
// only the titles are compared.
TEST_F(FileSelector, UpFromTheRootStaysThere)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    press_on_tab(client.server, 0, "arrow_left.tga");
    press_on_tab(client.server, 1, "cancel.tga");
    client.server.clear_requests();
    EXPECT_EQ(zuvo_select_file(client.system, "/", ZUVO_SELECT_ALWAYS_UP, nullptr), nullptr);
    EXPECT_EQ(titles(client.server), (std::vector<std::string>{"/", "/"}));
}

// A folder can fail at two moments: when it is entered from a list that is already shown, and at
// the very start. Both end with null, but only the first has a tab to take down.
TEST_F(FileSelector, AFolderThatCannotBeReadEndsWithNull)
{
    make_folder("gone");
    connected client;
    ASSERT_NE(client.system, nullptr);
    std::string gone = m_root + "/gone";
    // The folder vanishes after it was listed and before its button is pressed, so the selector
    // meets the failure when it tries to read it.
    when_waiting_on_tab(client.server, 0, [gone](session &s) {
        rmdir(gone.c_str());
        s.press(button_named(s, "gone"), k_port);
    });
    client.server.clear_requests();
    EXPECT_EQ(zuvo_select_file(client.system, m_root.c_str(), 0, nullptr), nullptr);
    // No second tab is made, so the folder is read before a tab is created for it.
    EXPECT_EQ(client.server.requests_of(ZUVO_REQUEST_NEW_TAB).size(), 1u);
    std::vector<request> destroys = client.server.requests_of(ZUVO_REQUEST_DESTROY_TAB);
    ASSERT_EQ(destroys.size(), 1u);
    // The tab left on screen is destroyed as at any other end of the choice, with flag 8.
    EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(destroys[0], "destroy_flags"), 8u);

    std::string missing = m_root + "/missing";
    client.server.clear_requests();
    EXPECT_EQ(zuvo_select_file(client.system, missing.c_str(), 0, nullptr), nullptr);
    // A start folder that cannot be read fails before anything is sent to the server.
    EXPECT_TRUE(client.server.requests().empty());
}

// A press that matches no button is no error and does not end the choice: the selector reads the
// folder again and shows it in a new tab.
TEST_F(FileSelector, AnUnknownPressRereadsTheFolderAndExitCancels)
{
    make_file("first");
    connected client;
    ASSERT_NE(client.system, nullptr);
    std::string later = m_root + "/later";
    when_waiting_on_tab(client.server, 0, [later](session &s) {
        // The file is made after the first listing, so it can appear on the second tab only if the
        // folder was really read again.
        close(open(later.c_str(), O_CREAT | O_WRONLY, 0644));
        s.press(0x10000FFF, k_port);
    });
    // An exit message while the selector waits has the same result as Cancel: null.
    when_waiting_on_tab(client.server, 1, [](session &s) { s.send_exit(); });
    client.server.clear_requests();
    EXPECT_EQ(zuvo_select_file(client.system, m_root.c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(names(entries_of_tab(client.server, 0)), std::vector<std::string>{"first"});
    EXPECT_EQ(names(entries_of_tab(client.server, 1)),
              (std::vector<std::string>{"first", "later"}));
}

// A folder larger than a tab's 16-bit positions can hold, without the
// paging flag: the rows that fit are listed, each at a place of its own,
// and the header with Cancel is still made (the tab's widgets are not used
// up by entries first); the last listed row and Cancel both work.
TEST_F(FileSelector, AHugeFolderListsTheRowsThatFitAndKeepsItsHeader)
{
    // Row n starts at 49 + 36n. Row 1818 starts at 65497 and ends at 65531; the next would start
    // at 65533 and end at 65567, past 65535.
    constexpr size_t k_most_rows = 1819; // the last ends at y 65531
    // Both sizes exceed the rows that fit, and 5000 also exceeds the 4096 widgets of a tab. The
    // second pass adds to the 2000 files of the first, which are still in the folder.
    for (int files : {2000, 5000}) {
        SCOPED_TRACE(files);
        for (int i = 0; i < files; ++i) {
            char name[16];
            // Leading zeros make the order of the names that of the numbers, so the row at index
            // 1818 is f01818.
            snprintf(name, sizeof name, "f%05d", i);
            make_file(name);
        }
        // Each size is run twice, once choosing the last row that fits and once pressing Cancel.
        for (bool cancel : {false, true}) {
            connected client;
            ASSERT_NE(client.system, nullptr);
            client.server.clear_requests();
            const std::string last = [] {
                char name[16];
                snprintf(name, sizeof name, "f%05zu", k_most_rows - 1);
                return std::string(name);
            }();
            if (!cancel)
                press_on_tab(client.server, 0, last);
            else
                when_waiting_on_tab(client.server, 0, [](session &s) {
                    // Cancel is the last button the header makes.
                    s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, -1), k_port);
                });
            char *chosen = zuvo_select_file(client.system, m_root.c_str(), 0, nullptr);
            // A null result is turned into "(none)" first, because building a std::string from a
            // null pointer is undefined.
            EXPECT_EQ(chosen != nullptr ? std::string(chosen) : "(none)",
                      cancel ? "(none)" : m_root + "/" + last);
            // After Cancel the pointer is null, which free accepts.
            free(chosen);
            const std::vector<widget> rows = entries_of_tab(client.server, 0);
            ASSERT_EQ(rows.size(), k_most_rows);
            std::set<int> places;
            for (const widget &w : rows) {
                // The cast reads y as an unsigned 16-bit position. Held in 16 signed bits, the
                // last row's 65497 would be -39 and the sum would say nothing about the limit.
                EXPECT_LE(static_cast<uint16_t>(w.y) + w.height, 0xFFFF);
                places.insert(static_cast<uint16_t>(w.y));
            }
            // The set drops repeated values, so positions that wrapped round onto earlier rows
            // would make it smaller than the list.
            EXPECT_EQ(places.size(), rows.size()) << "two rows at one place";
            size_t widgets = 0;
            widget cancel_button;
            for (const request &r : tab_requests(client.server, 0)) {
                // The condition counts as 0 or 1, so the sum is the number of requests that make a
                // widget.
                widgets += r.code == ZUVO_REQUEST_NEW_BUTTON || r.code == ZUVO_REQUEST_NEW_LABEL ||
                           r.code == ZUVO_REQUEST_NEW_COLOR_AREA;
                // Each button overwrites the one before, so the last made remains after the loop.
                if (r.code == ZUVO_REQUEST_NEW_BUTTON)
                    cancel_button = button_of(r);
            }
            // Cancel, the header's last button, at the top right.
            EXPECT_EQ(cancel_button.x, 240 - 39);
            EXPECT_EQ(cancel_button.y, 5);
            EXPECT_LE(widgets, 4096u); // the stand-in server's widgets on one tab
        }
    }
}

// Folders in pages. A 240 x 320 screen has 7 rows under the header: a
// folder of up to 7 entries is one page as without the flag, a larger one
// has 6 entries to a page and Previous, the page label and Next below.
class FileSelectorPages : public FileSelector {
protected:
    struct page_shown {
        std::vector<std::string> entries;
        std::string label;  // "" when the page has no page label
        size_t widgets = 0; // buttons, labels and colour areas
        uint32_t mode = 0;  // of its show request
    };

    // The width is the screen's. It is needed to tell entries from other buttons, as an entry is
    // 10 pixels narrower than the screen.
    static page_shown page_of(const scripted_server &server, int nth, int width = 240)
    {
        page_shown page;
        for (const request &r : tab_requests(server, nth)) {
            if (r.code == ZUVO_REQUEST_NEW_BUTTON || r.code == ZUVO_REQUEST_NEW_LABEL ||
                r.code == ZUVO_REQUEST_NEW_COLOR_AREA)
                ++page.widgets;
            // On a 240 screen entries are 230 wide and on a 320 screen 310, while the page buttons
            // are 60 wide and so are left out.
            if (r.code == ZUVO_REQUEST_NEW_BUTTON && button_of(r).width == width - 10)
                page.entries.push_back(button_of(r).text);
            // A page label such as "1 / 3" is told from the folder's title by the " / " in it.
            if (r.code == ZUVO_REQUEST_NEW_LABEL &&
                label_of(r).text.find(" / ") != std::string::npos)
                page.label = label_of(r).text;
            if (r.code == ZUVO_REQUEST_SET_VISIBLE_TAB)
                page.mode = number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(r, "mode");
        }
        return page;
    }

    // Presses Previous (the page button with the left arrow) or Next.
    static void turn_on_tab(scripted_server &server, int nth, bool next)
    {
        // Up and Previous share a picture, so finding the button by name is not enough here. It is
        // found by its width of 60 as well, and then pressed by its place among all buttons made.
        when_waiting_on_tab(server, nth, [next](session &s) {
            // The search covers every tab so far and does not stop at the first match. The last
            // one found is on the newest tab, the one being shown.
            int index = -1, count = 0;
            for (const request &r : s.requests()) {
                if (r.code != ZUVO_REQUEST_NEW_BUTTON)
                    continue;
                if (button_of(r).width == 60 &&
                    button_of(r).picture == (next ? "arrow_right.tga" : "arrow_left.tga"))
                    index = count;
                // Every button is counted, matching or not, because created takes an index among
                // all NEW_BUTTON requests.
                ++count;
            }
            s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, index), k_port);
        });
    }

    // The range leaves out its end: numbered("f", 0, 15) gives f00 to f14. Two digits keep the
    // names in the order of the numbers up to 99.
    static std::vector<std::string> numbered(const char *prefix, int from, int to)
    {
        std::vector<std::string> names;
        for (int n = from; n < to; ++n) {
            char name[32];
            snprintf(name, sizeof name, "%s%02d", prefix, n);
            names.push_back(name);
        }
        return names;
    }
};

// Fifteen files at six to a page give pages of 6, 6 and 3. The seven tabs show pages 1, 2, 3, 1,
// 3, 2, 3, which crosses both ends and turns both ways in the middle.
TEST_F(FileSelectorPages, TurningPagesBothWaysWrapsAndChooses)
{
    for (const std::string &name : numbered("f", 0, 15))
        make_file(name);
    connected client;
    ASSERT_NE(client.system, nullptr);
    turn_on_tab(client.server, 0, true);
    turn_on_tab(client.server, 1, true);
    turn_on_tab(client.server, 2, true);  // past the last page: the first
    turn_on_tab(client.server, 3, false); // before the first: the last
    turn_on_tab(client.server, 4, false);
    turn_on_tab(client.server, 5, true);
    press_on_tab(client.server, 6, "f13"); // on page 3, the last, of three entries
    client.server.clear_requests();
    char *path = zuvo_select_file(client.system, m_root.c_str(), ZUVO_SELECT_PAGES, nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), m_root + "/f13");
    free(path);

    // Only the first tab has mode 3. A page turn uses 0, unlike a move to another folder.
    struct expected_page {
        int from, to;
        const char *label;
        uint32_t mode;
    } const pages[] = {{0, 6, "1 / 3", 3},  {6, 12, "2 / 3", 0},  {12, 15, "3 / 3", 0},
                       {0, 6, "1 / 3", 0},  {12, 15, "3 / 3", 0}, {6, 12, "2 / 3", 0},
                       {12, 15, "3 / 3", 0}};
    for (int n = 0; n < 7; ++n) {
        SCOPED_TRACE(n);
        // Every page turn makes a new tab, so the nth tab is the nth page visited, not page number
        // n.
        page_shown page = page_of(client.server, n);
        EXPECT_EQ(page.entries, numbered("f", pages[n].from, pages[n].to));
        EXPECT_EQ(page.label, pages[n].label);
        EXPECT_EQ(page.mode, pages[n].mode);
        // Six entries, Previous, label, Next, bar, title, Cancel at the most.
        EXPECT_LE(page.widgets, 12u);
    }
    // The last row: Previous, the page label and Next, between the entries
    // and the header.
    std::vector<request> first = tab_requests(client.server, 0);
    std::vector<widget> buttons;
    for (const request &r : first)
        if (r.code == ZUVO_REQUEST_NEW_BUTTON)
            buttons.push_back(button_of(r));
    // Six entries, Previous, Next and Cancel. The start folder has no Up button, which would make
    // ten.
    ASSERT_EQ(buttons.size(), 9u);
    // The page row takes the seventh place: it starts at 49 + 216 = 265 and ends at 299, within
    // the height of 320.
    EXPECT_EQ((std::vector<int>{buttons[6].x, buttons[6].y, buttons[6].width, buttons[6].height}),
              (std::vector<int>{5, 49 + 36 * 6, 60, 34}));
    EXPECT_EQ((std::vector<int>{buttons[7].x, buttons[7].y}), (std::vector<int>{175, 49 + 36 * 6}));
    EXPECT_EQ(buttons[8].picture, "cancel.tga");
    // The page label is made before the header's title, so it is the first label of the tab. It
    // runs from 70 to 170, 5 pixels from the button on either side.
    widget label = label_of(client.server.requests_of(ZUVO_REQUEST_NEW_LABEL).at(0));
    EXPECT_EQ((std::vector<int>{label.x, label.y, label.width, label.height}),
              (std::vector<int>{70, 49 + 36 * 6, 100, 34}));
    // Page turns show the folder read once; the tabs still replace each other.
    EXPECT_EQ(client.server.requests_of(ZUVO_REQUEST_DESTROY_TAB).size(), 7u);
}

// Twenty folders make four pages, and d13 is on the third, d12 to d17. Coming back from it must
// show that page rather than the first, or d15 could not be pressed on the next tab.
TEST_F(FileSelectorPages, GoingUpShowsThePageOfTheFolderLeft)
{
    for (const std::string &name : numbered("d", 0, 20))
        make_folder(name);
    // The folders must exist before files can be made in them.
    make_file("d13/song.mp3");
    make_file("d15/last.txt");
    connected client;
    ASSERT_NE(client.system, nullptr);
    turn_on_tab(client.server, 0, true);
    turn_on_tab(client.server, 1, true);
    // Tabs 0 to 2 are pages 1 to 3 of the start folder, tab 3 is d13, tab 4 the start folder again
    // and tab 5 d15.
    press_on_tab(client.server, 2, "d13");
    press_on_tab(client.server, 3, "arrow_left.tga"); // Up: the header's, made last
    press_on_tab(client.server, 4, "d15");
    press_on_tab(client.server, 5, "last.txt");
    client.server.clear_requests();
    char *path = zuvo_select_file(client.system, m_root.c_str(), ZUVO_SELECT_PAGES, nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), m_root + "/d15/last.txt");
    free(path);

    EXPECT_EQ(page_of(client.server, 2).entries, numbered("d", 12, 18));
    page_shown inside = page_of(client.server, 3);
    EXPECT_EQ(inside.entries, std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(inside.label, ""); // one page: no page row
    EXPECT_EQ(inside.mode, 2u);
    page_shown back = page_of(client.server, 4);
    EXPECT_EQ(back.entries, numbered("d", 12, 18));
    EXPECT_EQ(back.label, "3 / 4");
    // The page is restored, but the move is still shown as going up, with mode 1, not as a page
    // turn.
    EXPECT_EQ(back.mode, 1u);
    EXPECT_EQ(page_of(client.server, 5).entries, std::vector<std::string>{"last.txt"});
}

// Two folders and four files are listed, as .hidden is left out. Six entries fit in the seven
// rows, so the paging flag must change nothing: both runs have to send the same requests in the
// same order.
TEST_F(FileSelectorPages, AFolderOfOnePageIsLaidOutAsWithoutTheFlag)
{
    // Names equal but for case, folders and files: the same order too.
    for (const char *name : {"b", "B", "a.txt", "A.TXT", ".hidden"})
        make_file(name);
    make_folder("Zeta");
    make_folder("alpha");
    std::vector<std::vector<request>> runs;
    // The cast gives both values one type, which the braced list needs in order to deduce its own.
    for (uint32_t flags : {0u, static_cast<uint32_t>(ZUVO_SELECT_PAGES)}) {
        connected client;
        ASSERT_NE(client.system, nullptr);
        press_on_tab(client.server, 0, "cancel.tga");
        client.server.clear_requests();
        EXPECT_EQ(zuvo_select_file(client.system, m_root.c_str(), flags, nullptr), nullptr);
        // The requests are stored outside the loop, because the client and its server end with
        // each pass.
        runs.push_back(client.server.requests());
    }
    // The loop below indexes both runs by one counter, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t n = 0; n < runs[0].size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(runs[0][n].code, runs[1][n].code);
        if (runs[0][n].code == ZUVO_REQUEST_NEW_BUTTON) {
            widget plain = button_of(runs[0][n]), paged = button_of(runs[1][n]);
            EXPECT_EQ((std::vector<int>{plain.x, plain.y, plain.width}),
                      (std::vector<int>{paged.x, paged.y, paged.width}));
            EXPECT_EQ(plain.text, paged.text);
        }
    }
}

// On a screen 240 high five rows fit: the fifth ends at 49 + 144 + 34 = 227 and a sixth would end
// at 263. One goes to the page row, which leaves four entries, and 3000 / 4 = 750 pages.
TEST_F(FileSelectorPages, ALargeFolderNeverTakesMoreThanAPageOfWidgets)
{
    // 320 x 240, as the tour's screen: four entries to a page.
    char name[32];
    for (int n = 0; n < 3000; ++n) {
        snprintf(name, sizeof name, "t%04d.mp3", n);
        make_file(name);
    }
    // This file is not of the kind asked for. Were it counted, there would be 751 pages.
    make_file("notes.txt");
    const int32_t sounds[] = {ZUVO_KIND_MP3, 1};
    connected client(screen(320, 240));
    ASSERT_NE(client.system, nullptr);
    // Previous on the first page wraps to the last, so the end of the list is reached in one
    // press.
    turn_on_tab(client.server, 0, false);
    press_on_tab(client.server, 1, "t2999.mp3");
    client.server.clear_requests();
    char *path = zuvo_select_file(client.system, m_root.c_str(), ZUVO_SELECT_PAGES, sounds);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), m_root + "/t2999.mp3");
    free(path);
    // The screen's width is passed because entries are 310 wide here; with the default of 240 none
    // would be found.
    page_shown first = page_of(client.server, 0, 320), last = page_of(client.server, 1, 320);
    EXPECT_EQ(first.entries,
              (std::vector<std::string>{"t0000.mp3", "t0001.mp3", "t0002.mp3", "t0003.mp3"}));
    EXPECT_EQ(first.label, "1 / 750");
    EXPECT_EQ(last.entries,
              (std::vector<std::string>{"t2996.mp3", "t2997.mp3", "t2998.mp3", "t2999.mp3"}));
    EXPECT_EQ(last.label, "750 / 750");
    // Four entries, Previous, page label, Next, colour bar, title and Cancel make ten.
    EXPECT_LE(std::max(first.widgets, last.widgets), 10u);
}

// 65,536 entries at six to a page fill 10922 pages, 65,532 entries, and leave four for page 10923.
TEST_F(FileSelectorPages, AFolderPastTheLimitListsItsFirst65536Entries)
{
    // One entry more than a folder lists: the pages hold 65,536 entries,
    // six to a page, and the last page's entries can still be chosen.
    char name[32];
    // The loop includes 65536, so it makes 65,537 files.
    for (int n = 0; n <= 65536; ++n) {
        snprintf(name, sizeof name, "n%05d", n);
        make_file(name);
    }
    connected client;
    ASSERT_NE(client.system, nullptr);
    turn_on_tab(client.server, 0, false);
    when_waiting_on_tab(client.server, 1, [](session &s) {
        // The name of the last entry is not assumed. The last button of an entry's width is looked
        // for among all buttons made so far, and as the newest tab comes last, that is the last
        // row of the last page.
        int index = -1, count = 0;
        for (const request &r : s.requests()) {
            if (r.code != ZUVO_REQUEST_NEW_BUTTON)
                continue;
            if (button_of(r).width == 230)
                index = count;
            ++count;
        }
        s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, index), k_port);
    });
    client.server.clear_requests();
    char *path = zuvo_select_file(client.system, m_root.c_str(), ZUVO_SELECT_PAGES, nullptr);
    ASSERT_NE(path, nullptr);
    struct stat chosen;
    // It is enough that the chosen path names something that exists; which file it is stays open.
    EXPECT_EQ(stat(path, &chosen), 0) << path;
    free(path);
    EXPECT_EQ(page_of(client.server, 0).label, "1 / 10923");
    page_shown last = page_of(client.server, 1);
    EXPECT_EQ(last.label, "10923 / 10923");
    EXPECT_EQ(last.entries.size(), 65536u - 6 * 10922);
}

// The comparer answers nonzero when the new object belongs before the existing one. Folders come
// before files whatever their names, so "zeta" precedes "apple", and files go by name without
// regard to case.
TEST(FileSelectorEntries, ComparerOrder)
{
    zuvo_select_file_object *folder = zuvo_new_select_file_object("zeta", 1, 0);
    zuvo_select_file_object *apple = zuvo_new_select_file_object("apple", 0, 0);
    zuvo_select_file_object *upper = zuvo_new_select_file_object("APPLE", 0, 7);
    zuvo_select_file_object *banana = zuvo_new_select_file_object("Banana", 0, 0);
    ASSERT_NE(upper, nullptr);
    EXPECT_STREQ(upper->name, "APPLE");
    EXPECT_EQ(upper->uid, 7u);
    // Apple and upper differ only in case, and the answer is true in both directions: of two equal
    // names, the new one goes before the one already there. A null new object also goes before,
    // while nothing goes before a null existing one.
    struct order_case {
        zuvo_select_file_object *new_object, *existing;
        bool before;
    } const cases[] = {
        {folder, apple, true},  {apple, folder, false},  {apple, banana, true},
        {banana, apple, false}, {apple, upper, true},    {upper, apple, true},
        {nullptr, apple, true}, {apple, nullptr, false},
    };
    for (const order_case &c : cases)
        EXPECT_EQ(zuvo_select_file_comparer(c.new_object, c.existing) != 0, c.before);
    for (auto *object : {folder, apple, upper, banana})
        zuvo_destroy_select_file_object(object);
    // Destroying null is allowed and must do nothing.
    zuvo_destroy_select_file_object(nullptr);
}

} // namespace
