// The file selector: browses folders as a column of large buttons under a
// header bar, one freshly read tab per folder, until a file (or, in folder
// mode, a folder) is chosen or the user gives up.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "file_selector.hpp"

namespace zuvo::toolkit::selector {

constexpr uint8_t k_header_color[4] = {0xFF, 0xFF, 0xBF, 0xFF};
constexpr uint16_t k_header_height = 44;
constexpr uint16_t k_header_button = 34;
constexpr uint32_t k_header_button_flags = 0x20803;
constexpr uint32_t k_title_flags = 0x803;
constexpr uint32_t k_header_area_flags = 3;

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

uint32_t new_selector_tab(zuvo_system *system)
{
    uint32_t tab = zuvo_new_tab(system, 0);
    if (tab > ZUVO_NO_ERROR)
        return tab;
    zuvo_set_tab_bg(system, 0, tab, k_white);
    zuvo_set_tab_margins(system, 0, tab, 0, 5, 0, 0);
    return tab;
}

void shown_tab::show(zuvo_system *system, uint32_t tab, uint8_t mode)
{
    zuvo::detail::show_tab_and_wait(system, tab, mode, k_selector_notify_port);
    zuvo_repaint_screen(system, 0);
    if (m_shown)
        zuvo_destroy_tab(system, 0, m_tab, 0);
    m_tab = tab;
    m_shown = true;
}

void shown_tab::finish(zuvo_system *system)
{
    if (m_shown)
        zuvo_destroy_tab(system, 0, m_tab, k_destroy_when_hidden);
}

namespace {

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

const zuvo_select_file_object *entry_with_uid(const wirelet_list *entries, uint32_t uid)
{
    for (wirelet_list_node *node = entries->first; node != nullptr; node = node->next) {
        auto *entry = static_cast<const zuvo_select_file_object *>(node->data);
        if (entry->uid == uid)
            return entry;
    }
    return nullptr;
}

} // namespace

header_buttons paint_header_for(zuvo_system *system, uint32_t tab, const char *path,
                                const char *start_path, uint32_t flags, malloc_ptr<char> &parent)
{
    const char *title = nullptr;
    parent.reset(zuvo_get_upper_path(path, &title));
    bool offer_up = strcmp(path, start_path) != 0 || (flags & ZUVO_SELECT_ALWAYS_UP);
    return paint_header(system, tab, path, title, offer_up, (flags & ZUVO_SELECT_FOLDER) != 0);
}

} // namespace zuvo::toolkit::selector

extern "C" {

using namespace zuvo::toolkit;
using namespace zuvo::toolkit::selector;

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
