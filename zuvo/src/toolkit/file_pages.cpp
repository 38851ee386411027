// The file selector in pages: the listed entries of a folder are kept
// compactly (their names packed in one buffer) and sorted once; only the
// page shown has buttons, so a folder of any size costs the server one page
// of widgets.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "file_selector.hpp"

namespace zuvo::toolkit::selector {

namespace {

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

} // namespace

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

} // namespace zuvo::toolkit::selector
