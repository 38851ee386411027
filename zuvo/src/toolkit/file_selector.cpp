// The file selector: browses folders as a column of large buttons under a
// header bar, one freshly read tab per folder, until a file (or, in folder
// mode, a folder) is chosen or the user gives up.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "toolkit.hpp"

namespace {

using namespace zuvo::toolkit;

constexpr uint8_t k_header_color[4] = {0xFF, 0xFF, 0xBF, 0xFF};
constexpr uint16_t k_header_height = 44;
constexpr uint16_t k_first_row = 49;
constexpr uint16_t k_row_pitch = 36;
constexpr uint16_t k_row_height = 34;
constexpr uint16_t k_header_button = 34;
constexpr uint32_t k_header_button_flags = 0x20803;
constexpr uint32_t k_title_flags = 0x803;
constexpr uint32_t k_header_area_flags = 3;

// The mode tells the server which way the new tab comes in.
constexpr uint8_t k_mode_first = 3;
constexpr uint8_t k_mode_down = 2;
constexpr uint8_t k_mode_up = 1;
constexpr uint8_t k_mode_swap = 0;

bool kind_listed(const int32_t *kinds, int kind)
{
    if (kinds == nullptr)
        return true;
    for (; *kinds != ZUVO_KIND_END; ++kinds)
        if (*kinds == kind)
            return true;
    return false;
}

const char *picture_for(int kind)
{
    return kind == ZUVO_KIND_MP3 || kind == ZUVO_KIND_OGA || kind == ZUVO_KIND_OGG ? "sound.tga"
                                                                                   : "anyfile.tga";
}

bool is_dot_or_dot_dot(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Reads the folder into entries in display order. false when the folder
// cannot be opened or an entry cannot be made.
bool read_folder(const char *path, uint32_t flags, wirelet_list *entries)
{
    common::unique_dir folder(opendir(path));
    if (!folder)
        return false;
    wirelet_list_free(entries);
    bool complete = true;
    while (dirent *entry = readdir(folder.get())) {
        if (is_dot_or_dot_dot(entry->d_name))
            continue;
        if (entry->d_name[0] == '.' && !(flags & ZUVO_SELECT_SHOW_HIDDEN))
            continue;
        // Links, devices and entries of unreported type are not offered.
        if (entry->d_type != DT_DIR && entry->d_type != DT_REG)
            continue;
        zuvo_select_file_object *object =
            zuvo_new_select_file_object(entry->d_name, entry->d_type == DT_DIR, 0);
        if (object == nullptr || wirelet_list_add_sorted(entries, object) == nullptr) {
            zuvo_destroy_select_file_object(object);
            complete = false;
            break;
        }
    }
    return complete;
}

struct header_buttons {
    uint32_t up = 0;
    uint32_t cancel = 0;
    uint32_t select = 0;
};

uint32_t header_button(zuvo_system *system, uint32_t tab, uint32_t x, uint32_t kind)
{
    return zuvo_new_button(system, 0, tab, static_cast<uint16_t>(x), 5, k_header_button,
                           k_header_button, kind, nullptr, nullptr, nullptr, nullptr,
                           k_header_button_flags, k_press_port);
}

// Rows whose buttons lie whole within a tab's 16-bit positions: a row past
// them would wrap over the first ones and take their presses. Far fewer
// than a tab's widgets, so the header made after them always has room.
constexpr uint32_t k_most_rows = (0xFFFFu - k_first_row - k_row_height) / k_row_pitch + 1;

// Gives every listed entry its button, one row each, as far as rows fit,
// and leaves the others without one (uid 0): the paging flag lists them.
void paint_entries(zuvo_system *system, uint32_t tab, uint32_t flags, const int32_t *kinds,
                   wirelet_list *entries)
{
    const uint32_t width = screen_width(system);
    uint32_t row = 0;
    for (wirelet_list_node *node = entries->first; node != nullptr && row < k_most_rows;
         node = node->next) {
        auto *entry = static_cast<zuvo_select_file_object *>(node->data);
        const char *picture = "folder.tga";
        if (!entry->is_folder) {
            int kind = zuvo_check_extension(entry->name);
            if ((flags & ZUVO_SELECT_FOLDER) || !kind_listed(kinds, kind))
                continue;
            picture = picture_for(kind);
        }
        entry->uid = zuvo_new_button(system, 0, tab, 5,
                                     static_cast<uint16_t>(k_first_row + k_row_pitch * row),
                                     static_cast<uint16_t>(width - 10), k_row_height, 0, picture,
                                     entry->name, nullptr, nullptr, 0, k_press_port);
        ++row;
    }
}

// Builds the header: bar, title, and the Up, Cancel and Select buttons.
header_buttons paint_header(zuvo_system *system, uint32_t tab, const char *path, const char *title,
                            bool offer_up, bool choose_folder)
{
    const uint32_t width = screen_width(system);
    header_buttons buttons;
    zuvo_new_color_area(system, 0, tab, 0, 0, static_cast<uint16_t>(width), k_header_height,
                        k_header_color, k_header_area_flags, 0);
    uint32_t title_width = width - (choose_folder ? 126 : 88);
    zuvo_new_label(system, 0, tab, 44, 5, static_cast<uint16_t>(title_width), 34,
                   title != nullptr ? title : path, nullptr, k_title_flags, 0);
    if (offer_up)
        buttons.up = header_button(system, tab, 5, ZUVO_STOCK_BACK);
    buttons.cancel = header_button(system, tab, width - 39, ZUVO_STOCK_CANCEL);
    if (choose_folder)
        buttons.select = header_button(system, tab, width - 78, ZUVO_STOCK_OK);
    return buttons;
}

// A new selector tab with its background and margins; above ZUVO_NO_ERROR
// when the server refuses it.
uint32_t new_selector_tab(zuvo_system *system)
{
    uint32_t tab = zuvo_new_tab(system, 0);
    if (tab > ZUVO_NO_ERROR)
        return tab;
    zuvo_set_tab_bg(system, 0, tab, k_white);
    zuvo_set_tab_margins(system, 0, tab, 0, 5, 0, 0);
    return tab;
}

// The header of the tab showing path; parent receives the way up.
header_buttons paint_header_for(zuvo_system *system, uint32_t tab, const char *path,
                                const char *start_path, uint32_t flags, malloc_ptr<char> &parent)
{
    const char *title = nullptr;
    parent.reset(zuvo_get_upper_path(path, &title));
    bool offer_up = strcmp(path, start_path) != 0 || (flags & ZUVO_SELECT_ALWAYS_UP);
    return paint_header(system, tab, path, title, offer_up, (flags & ZUVO_SELECT_FOLDER) != 0);
}

// The tab shown last: each new one replaces it, and the last is left to the
// server to destroy once the caller shows its own.
class shown_tab {
public:
    void show(zuvo_system *system, uint32_t tab, uint8_t mode)
    {
        zuvo::detail::show_tab_and_wait(system, tab, mode, k_selector_notify_port);
        zuvo_repaint_screen(system, 0);
        if (m_shown)
            zuvo_destroy_tab(system, 0, m_tab, 0);
        m_tab = tab;
        m_shown = true;
    }
    void finish(zuvo_system *system)
    {
        if (m_shown)
            zuvo_destroy_tab(system, 0, m_tab, k_destroy_when_hidden);
    }

private:
    uint32_t m_tab = 0;
    bool m_shown = false;
};

const zuvo_select_file_object *entry_with_uid(const wirelet_list *entries, uint32_t uid)
{
    for (wirelet_list_node *node = entries->first; node != nullptr; node = node->next) {
        auto *entry = static_cast<const zuvo_select_file_object *>(node->data);
        if (entry->uid == uid)
            return entry;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Folders in pages. The listed entries of a folder are kept compactly (their
// names packed in one buffer) and sorted once; only the page shown has
// buttons, so a folder of any size costs the server one page of widgets.

// Bounds the memory a folder may take: the entries past it are not listed.
constexpr uint32_t k_most_entries = 65536;
constexpr uint16_t k_page_button_width = 60;
constexpr uint32_t k_page_label_flags = 0x803;

// Eight bytes an entry: the buttons' uids are kept for the page shown only.
struct listed_entry {
    uint32_t name;  // offset into the names
    uint32_t order; // bit 0: a folder; above: the place in the folder's own order
    bool is_folder() const { return order & 1; }
    uint32_t position() const { return order >> 1; }
};

class listing {
public:
    listing() = default;
    listing(const listing &) = delete;
    listing &operator=(const listing &) = delete;

    uint32_t count() const { return m_count; }
    listed_entry &at(uint32_t n) { return m_entries.get()[n]; }
    const char *name_of(const listed_entry &entry) const { return m_names.get() + entry.name; }

    // Reads the folder's listed entries in display order. false when it
    // cannot be opened or memory runs out.
    bool read(const char *path, uint32_t flags, const int32_t *kinds)
    {
        common::unique_dir folder(opendir(path));
        if (!folder)
            return false;
        m_count = 0;
        m_used = 0;
        bool complete = true;
        uint32_t position = 0;
        while (dirent *entry = readdir(folder.get())) {
            if (m_count == k_most_entries)
                break;
            if (!listed(entry, flags, kinds))
                continue;
            if (!add(entry->d_name, entry->d_type == DT_DIR, position++)) {
                complete = false;
                break;
            }
        }
        folder.reset();
        if (!complete)
            return false;
        // The names go with the call, so that selectors of several threads
        // (each with its own system record) sort apart.
        qsort_r(m_entries.get(), m_count, sizeof(listed_entry), compare, m_names.get());
        return true;
    }

    // The index of the folder called name, or count() when there is none.
    uint32_t find_folder(const char *name) const
    {
        for (uint32_t n = 0; n < m_count; ++n) {
            const listed_entry &entry = m_entries.get()[n];
            if (entry.is_folder() && strcmp(name_of(entry), name) == 0)
                return n;
        }
        return m_count;
    }

private:
    static bool listed(const dirent *entry, uint32_t flags, const int32_t *kinds)
    {
        if (is_dot_or_dot_dot(entry->d_name))
            return false;
        if (entry->d_name[0] == '.' && !(flags & ZUVO_SELECT_SHOW_HIDDEN))
            return false;
        if (entry->d_type == DT_DIR)
            return true;
        return entry->d_type == DT_REG && !(flags & ZUVO_SELECT_FOLDER) &&
               kind_listed(kinds, zuvo_check_extension(entry->d_name));
    }

    bool add(const char *name, bool is_folder, uint32_t position)
    {
        const size_t length = strlen(name) + 1;
        if (!grow(m_names, m_names_capacity, m_used + length) ||
            !grow(m_entries, m_entries_capacity, static_cast<size_t>(m_count) + 1))
            return false;
        memcpy(m_names.get() + m_used, name, length);
        m_entries.get()[m_count++] = {static_cast<uint32_t>(m_used),
                                      position << 1 | static_cast<uint32_t>(is_folder)};
        m_used += length;
        return true;
    }

    template <typename T> static bool grow(malloc_ptr<T> &items, size_t &capacity, size_t needed)
    {
        if (needed <= capacity)
            return true;
        size_t wanted = capacity < 64 ? 64 : capacity * 2;
        while (wanted < needed)
            wanted *= 2;
        void *grown = realloc(items.get(), wanted * sizeof(T));
        if (grown == nullptr)
            return false;
        items.release();
        items.reset(static_cast<T *>(grown));
        capacity = wanted;
        return true;
    }

    // The order of zuvo_select_file_comparer's list: folders first, names
    // ignoring ASCII case, and names equal but for case in the reverse of
    // the folder's order, as sorted insertion leaves them.
    static int compare(const void *a, const void *b, void *names_data)
    {
        const auto *left = static_cast<const listed_entry *>(a);
        const auto *right = static_cast<const listed_entry *>(b);
        const char *names = static_cast<const char *>(names_data);
        if (left->is_folder() != right->is_folder())
            return left->is_folder() ? -1 : 1;
        int by_name = strcasecmp(names + left->name, names + right->name);
        if (by_name != 0)
            return by_name;
        return left->position() > right->position() ? -1 : left->position() < right->position();
    }

    malloc_ptr<char> m_names;
    size_t m_names_capacity = 0;
    size_t m_used = 0;
    malloc_ptr<listed_entry> m_entries;
    size_t m_entries_capacity = 0;
    uint32_t m_count = 0;
};

// How the screen divides a folder into pages.
struct paging {
    uint32_t per_page; // entries on one page
    uint32_t pages;    // at least 1
    bool turns;        // whether the last row holds Previous and Next
};

// Rows of entries under the header that the screen shows whole; at least 2.
uint32_t rows_for(uint32_t height)
{
    const uint32_t rows = height >= 83u ? (height - 83u) / k_row_pitch + 1 : 0;
    return rows < 2 ? 2 : rows;
}

paging paging_for(uint32_t height, uint32_t count)
{
    const uint32_t rows = rows_for(height);
    if (count <= rows)
        return {rows, 1, false};
    const uint32_t per_page = rows - 1;
    return {per_page, (count + per_page - 1) / per_page, true};
}

struct page_buttons {
    uint32_t previous = 0;
    uint32_t next = 0;
};

// Gives the page's entries their buttons, their uids in uids (0 for rows
// left empty), then the page row when there is one.
page_buttons paint_page(zuvo_system *system, uint32_t tab, listing &entries, const paging &layout,
                        uint32_t page, uint32_t *uids)
{
    const uint32_t width = screen_width(system);
    const uint32_t first = page * layout.per_page;
    for (uint32_t row = 0; row < layout.per_page; ++row) {
        uids[row] = 0;
        if (first + row >= entries.count())
            continue;
        const listed_entry &entry = entries.at(first + row);
        const char *name = entries.name_of(entry);
        const char *picture =
            entry.is_folder() ? "folder.tga" : picture_for(zuvo_check_extension(name));
        uids[row] = zuvo_new_button(system, 0, tab, 5,
                                    static_cast<uint16_t>(k_first_row + k_row_pitch * row),
                                    static_cast<uint16_t>(width - 10), k_row_height, 0, picture,
                                    name, nullptr, nullptr, 0, k_press_port);
    }
    page_buttons buttons;
    if (!layout.turns)
        return buttons;
    const auto y = static_cast<uint16_t>(k_first_row + k_row_pitch * layout.per_page);
    buttons.previous =
        zuvo_new_button(system, 0, tab, 5, y, k_page_button_width, k_row_height, 0,
                        "arrow_left.tga", nullptr, nullptr, nullptr, 0, k_press_port);
    char text[24];
    snprintf(text, sizeof text, "%u / %u", page + 1, layout.pages);
    zuvo_new_label(system, 0, tab, 10 + k_page_button_width, y,
                   static_cast<uint16_t>(width - 20 - 2 * k_page_button_width), k_row_height, text,
                   nullptr, k_page_label_flags, 0);
    buttons.next =
        zuvo_new_button(system, 0, tab, static_cast<uint16_t>(width - 5 - k_page_button_width), y,
                        k_page_button_width, k_row_height, 0, "arrow_right.tga", nullptr, nullptr,
                        nullptr, 0, k_press_port);
    return buttons;
}

// The folder's name as the last component of path, without a final slash.
char *last_component(const char *path)
{
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        --start;
    return strndup(path + start, end - start);
}

// zuvo_select_file with ZUVO_SELECT_PAGES: the same moves, in pages.
char *select_in_pages(zuvo_system *system, const char *start_path, uint32_t flags,
                      const int32_t *kinds)
{
    malloc_ptr<char> path(strdup(start_path));
    char *result = nullptr;
    shown_tab shown;
    uint8_t mode = k_mode_first;
    const bool choose_folder = (flags & ZUVO_SELECT_FOLDER) != 0;
    listing entries;
    malloc_ptr<uint32_t> page_uids(allocate_array<uint32_t>(rows_for(screen_height(system))));
    if (!page_uids)
        return nullptr;
    bool read_again = true;
    uint32_t page = 0;
    malloc_ptr<char> left_folder; // the folder just gone up from

    while (path) {
        if (read_again) {
            if (!entries.read(path.get(), flags, kinds))
                break;
            read_again = false;
            if (left_folder) {
                const uint32_t index = entries.find_folder(left_folder.get());
                page = index < entries.count()
                           ? index / paging_for(screen_height(system), entries.count()).per_page
                           : 0;
                left_folder.reset();
            }
        }
        const paging layout = paging_for(screen_height(system), entries.count());
        if (page >= layout.pages)
            page = layout.pages - 1;
        uint32_t tab = new_selector_tab(system);
        if (tab > ZUVO_NO_ERROR)
            break;
        const page_buttons turns = paint_page(system, tab, entries, layout, page, page_uids.get());
        malloc_ptr<char> parent;
        header_buttons header =
            paint_header_for(system, tab, path.get(), start_path, flags, parent);
        shown.show(system, tab, mode);

        uint32_t uid = 0;
        bool cancelled = zuvo::detail::wait_widget_event(system, k_press_port, &uid) != 0;
        if (!cancelled && uid != 0 && uid == header.up && parent) {
            left_folder.reset(last_component(path.get()));
            path.reset(parent.release());
            mode = k_mode_up;
            read_again = true;
            continue;
        }
        if (cancelled || uid == header.cancel)
            break;
        if (choose_folder && uid != 0 && uid == header.select) {
            result = path.release();
            break;
        }
        if (uid != 0 && (uid == turns.previous || uid == turns.next)) {
            // Past either end the pages wrap round, so the last page is one
            // press away.
            page = (uid == turns.next ? page + 1 : page + layout.pages - 1) % layout.pages;
            mode = k_mode_swap;
            continue;
        }
        const listed_entry *chosen = nullptr;
        for (uint32_t row = 0; uid != 0 && row < layout.per_page; ++row)
            if (page_uids.get()[row] == uid)
                chosen = &entries.at(page * layout.per_page + row);
        read_again = true;
        if (chosen == nullptr)
            continue; // read and show the same folder again
        malloc_ptr<char> joined(wirelet_path_join(path.get(), entries.name_of(*chosen)));
        if (!chosen->is_folder()) {
            result = joined.release();
            break;
        }
        path.reset(joined.release());
        page = 0;
        mode = k_mode_down;
    }
    shown.finish(system);
    return result;
}

} // namespace

extern "C" {

ZUVO_API zuvo_select_file_object *zuvo_new_select_file_object(const char *name, uint8_t is_folder,
                                                              uint32_t uid)
{
    auto *object = zuvo::detail::allocate_record<zuvo_select_file_object>();
    if (object == nullptr)
        return nullptr;
    object->is_folder = is_folder;
    object->uid = uid;
    if (name != nullptr) {
        object->name = strdup(name);
        if (object->name == nullptr) {
            free(object);
            return nullptr;
        }
    }
    return object;
}

ZUVO_API void zuvo_destroy_select_file_object(void *data)
{
    auto *object = static_cast<zuvo_select_file_object *>(data);
    if (object == nullptr)
        return;
    free(object->name);
    free(object);
}

ZUVO_API int zuvo_select_file_comparer(void *new_data, void *existing_data)
{
    auto *new_object = static_cast<zuvo_select_file_object *>(new_data);
    auto *existing = static_cast<zuvo_select_file_object *>(existing_data);
    if (new_object == nullptr)
        return 1;
    if (existing == nullptr)
        return 0;
    if (new_object->is_folder != existing->is_folder)
        return new_object->is_folder;
    const char *new_name = new_object->name != nullptr ? new_object->name : "";
    const char *existing_name = existing->name != nullptr ? existing->name : "";
    return strcasecmp(new_name, existing_name) <= 0;
}

ZUVO_API char *zuvo_select_file(zuvo_system *system, const char *start_path, uint32_t flags,
                                const int32_t *kinds)
{
    if (system == nullptr || start_path == nullptr)
        return nullptr;
    if (flags & ZUVO_SELECT_PAGES)
        return select_in_pages(system, start_path, flags, kinds);
    char *path = strdup(start_path);
    char *result = nullptr;
    shown_tab shown;
    uint8_t mode = k_mode_first;
    const bool choose_folder = (flags & ZUVO_SELECT_FOLDER) != 0;
    wirelet_list entries;
    wirelet_list_init(&entries, zuvo_destroy_select_file_object, zuvo_select_file_comparer);

    while (path != nullptr) {
        if (!read_folder(path, flags, &entries))
            break;
        uint32_t tab = new_selector_tab(system);
        if (tab > ZUVO_NO_ERROR)
            break;
        paint_entries(system, tab, flags, kinds, &entries);
        malloc_ptr<char> parent;
        header_buttons header = paint_header_for(system, tab, path, start_path, flags, parent);
        shown.show(system, tab, mode);

        uint32_t uid = 0;
        bool cancelled = zuvo::detail::wait_widget_event(system, k_press_port, &uid) != 0;
        // Uid 0 marks buttons that were never made; a press can never name one.
        if (!cancelled && uid != 0 && uid == header.up && parent) {
            free(path);
            path = parent.release();
            mode = k_mode_up;
            continue;
        }
        if (cancelled || uid == header.cancel) {
            free(path);
            path = nullptr;
            break;
        }
        if (choose_folder && uid != 0 && uid == header.select) {
            result = path;
            path = nullptr;
            break;
        }
        const zuvo_select_file_object *entry = uid != 0 ? entry_with_uid(&entries, uid) : nullptr;
        if (entry == nullptr)
            continue; // read and show the same folder again
        char *joined = wirelet_path_join(path, entry->name);
        free(path);
        if (!entry->is_folder) {
            result = joined;
            path = nullptr;
            break;
        }
        path = joined;
        mode = k_mode_down;
    }
    free(path);
    wirelet_list_free(&entries);
    shown.finish(system);
    return result;
}

} // extern "C"
