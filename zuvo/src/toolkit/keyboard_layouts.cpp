// Keyboards described by key tables with roles: the built-in German and
// French keyboards, the check that a table fits the screen, the builder of
// one keyboard tab and the text entry on them.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "keyboard.hpp"

namespace {

using namespace zuvo::toolkit;

constexpr uint32_t k_most_layouts = 8;
constexpr uint32_t k_most_columns = 16;
constexpr uint32_t k_most_rows = 8;
constexpr uint32_t k_most_cells = k_most_columns * k_most_rows;
constexpr size_t k_most_key_bytes = 31;
constexpr int32_t k_smallest_key = 16;
// Keeps the label's text within what one request carries comfortably.
constexpr size_t k_text_limit = 4096;

// ---------------------------------------------------------------------------
// Built-in keyboards. Each layout is one string, keys separated by one
// space: "{B}" is Back, "{S}" the space and "{L}label" the layout key, both
// two cells wide (their second cell is empty); anything else is a key
// inserting that text. The layout key is wide so that its label stays
// readable where ten columns leave a cell room for two glyphs only. Expanded into zuvo_key tables
// on first use, which keeps the library free of a relocated pointer per key.

constexpr char k_german_lower[] = "q w e r t z u i o p "
                                  "a s d f g h j k l ö "
                                  "y x c v b n m ä ü ß "
                                  "{L}ABC , . {S} - ? ! {B}";
constexpr char k_german_upper[] = "Q W E R T Z U I O P "
                                  "A S D F G H J K L Ö "
                                  "Y X C V B N M Ä Ü ẞ "
                                  "{L}123 ; : {S} \" ' & {B}";
constexpr char k_german_symbols[] = "1 2 3 4 5 6 7 8 9 0 "
                                    "€ @ # % & * + - = / "
                                    "§ $ \" ' ( ) < > _ \\ "
                                    "{L}abc , . {S} ; : ? {B}";
constexpr char k_french_lower[] = "a z e r t y u i o p "
                                  "q s d f g h j k l m "
                                  "w x c v b n , . ' - "
                                  "é è à ç ù ê â î ô û "
                                  "{L}ABC ë ï {S} ? ! : {B}";
constexpr char k_french_upper[] = "A Z E R T Y U I O P "
                                  "Q S D F G H J K L M "
                                  "W X C V B N , . ' - "
                                  "É È À Ç Ù Ê Â Î Ô Û "
                                  "{L}123 Ë Ï {S} ? ! : {B}";
constexpr char k_french_symbols[] = "1 2 3 4 5 6 7 8 9 0 "
                                    "€ @ # % & * + - = / "
                                    "$ £ \" « » ( ) < > _ "
                                    "§ ° ~ \\ | [ ] { } ^ "
                                    "{L}abc , . {S} ; : ? {B}";

// Calls each(role, span, offset, length) for every cell of a layout string
// in order, offset and length locating the key's text or label; returns the
// number of cells.
template <typename F> constexpr uint32_t for_each_cell(const char *keys, F each)
{
    uint32_t cells = 0;
    size_t i = 0;
    while (keys[i] != '\0') {
        size_t end = i;
        while (keys[end] != ' ' && keys[end] != '\0')
            ++end;
        const size_t length = end - i;
        const char mark = length >= 3 && keys[i] == '{' && keys[i + 2] == '}' ? keys[i + 1] : 0;
        if (mark == 'B') {
            each(ZUVO_KEY_BACK, 0, i, 0);
            ++cells;
        } else if (mark == 'S') {
            each(ZUVO_KEY_SPACE, k_span_wide, i, 0);
            each(ZUVO_KEY_EMPTY, 0, i, 0);
            cells += 2;
        } else if (mark == 'L') {
            each(ZUVO_KEY_LAYOUT, k_span_wide, i + 3, length - 3);
            each(ZUVO_KEY_EMPTY, 0, i, 0);
            cells += 2;
        } else {
            each(ZUVO_KEY_TEXT, 0, i, length);
            ++cells;
        }
        i = keys[end] == ' ' ? end + 1 : end;
    }
    return cells;
}

// Whether a layout string fills the grid exactly, every key of at most
// k_most_key_bytes, no wide key in the last column, and has a layout key.
constexpr bool fills_grid(const char *keys, uint32_t columns, uint32_t rows)
{
    bool fits = true;
    bool has_layout_key = false;
    uint32_t cell = 0;
    const uint32_t cells =
        for_each_cell(keys, [&](uint8_t role, uint8_t span, size_t, size_t length) {
            if ((span & k_span_wide) && cell % columns == columns - 1)
                fits = false;
            if (length > k_most_key_bytes)
                fits = false;
            has_layout_key = has_layout_key || role == ZUVO_KEY_LAYOUT;
            ++cell;
        });
    return fits && has_layout_key && cells == columns * rows;
}

struct built_in {
    const char *language;
    uint32_t columns;
    uint32_t rows;
    const char *layouts[3];
};

constexpr built_in k_built_in[] = {
    {"de", 10, 4, {k_german_lower, k_german_upper, k_german_symbols}},
    {"fr", 10, 5, {k_french_lower, k_french_upper, k_french_symbols}},
};
constexpr size_t k_built_in_count = sizeof k_built_in / sizeof k_built_in[0];

constexpr bool built_in_tables_fit()
{
    for (const built_in &keyboard : k_built_in)
        for (const char *layout : keyboard.layouts)
            if (!fills_grid(layout, keyboard.columns, keyboard.rows))
                return false;
    return true;
}
static_assert(built_in_tables_fit(), "a built-in key table does not fill its grid");

constexpr size_t k_built_in_cells = 50;
constexpr size_t k_built_in_text = 160;
constexpr bool built_in_storage_suffices()
{
    for (const built_in &keyboard : k_built_in) {
        if (keyboard.columns * keyboard.rows > k_built_in_cells)
            return false;
        for (const char *layout : keyboard.layouts) {
            size_t length = 0;
            while (layout[length] != '\0')
                ++length;
            if (length >= k_built_in_text)
                return false;
        }
    }
    return true;
}
static_assert(built_in_storage_suffices(), "the built-in keyboards need more room");

struct expanded_keyboard {
    zuvo_keyboard_layouts record;
    const zuvo_key *layouts[3];
    zuvo_key keys[3][k_built_in_cells];
    char text[3][k_built_in_text];
};

expanded_keyboard g_expanded[k_built_in_count];
pthread_once_t g_expanded_once = PTHREAD_ONCE_INIT;

void expand_built_in()
{
    for (size_t k = 0; k < k_built_in_count; ++k) {
        const built_in &source = k_built_in[k];
        expanded_keyboard &target = g_expanded[k];
        for (size_t l = 0; l < 3; ++l) {
            char *text = target.text[l];
            strcpy(text, source.layouts[l]);
            for (char *c = text; *c != '\0'; ++c)
                if (*c == ' ')
                    *c = '\0'; // every key's text ends where its separator was
            zuvo_key *key = target.keys[l];
            for_each_cell(source.layouts[l], [&](uint8_t role, uint8_t span, size_t at, size_t) {
                key->role = role;
                key->span = span;
                if (role == ZUVO_KEY_TEXT)
                    key->text = text + at;
                else if (role == ZUVO_KEY_LAYOUT)
                    key->label = text + at;
                ++key;
            });
            target.layouts[l] = target.keys[l];
        }
        target.record = {source.language, target.layouts, 3, source.columns, source.rows};
    }
}

const zuvo_keyboard_layouts *built_in_for(const char *language)
{
    for (size_t k = 0; k < k_built_in_count; ++k) {
        if (strcmp(k_built_in[k].language, language) == 0) {
            pthread_once(&g_expanded_once, expand_built_in);
            return &g_expanded[k].record;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Tables from outside

bool key_fits(const zuvo_key &key)
{
    if (key.role > ZUVO_KEY_ENTER || (key.span & ~(k_span_wide | k_span_high)) != 0)
        return false;
    if (key.role == ZUVO_KEY_TEXT && key.text == nullptr)
        return false;
    return (key.text == nullptr || is_utf8(key.text, k_most_key_bytes)) &&
           (key.label == nullptr || is_utf8(key.label, k_most_key_bytes));
}

// Whether one layout's keys lie within the grid without overlapping, and
// whether it has a layout key.
bool layout_fits(const zuvo_key *keys, uint32_t columns, uint32_t rows, bool *has_layout_key)
{
    if (keys == nullptr)
        return false;
    bool covered[k_most_cells] = {};
    const uint32_t cells = columns * rows;
    for (uint32_t n = 0; n < cells; ++n) {
        const zuvo_key &key = keys[n];
        if (!key_fits(key))
            return false;
        if (covered[n]) {
            if (key.role != ZUVO_KEY_EMPTY)
                return false; // two keys on one cell
            continue;
        }
        if (key.role == ZUVO_KEY_EMPTY)
            continue;
        *has_layout_key = *has_layout_key || key.role == ZUVO_KEY_LAYOUT;
        const bool wide = key.span & k_span_wide;
        const bool high = key.span & k_span_high;
        if ((wide && n % columns + 1 >= columns) || (high && n / columns + 1 >= rows))
            return false;
        // The covered cells come later in the table, where they are checked.
        const uint32_t under[3] = {wide ? n + 1 : n, high ? n + columns : n,
                                   wide && high ? n + columns + 1 : n};
        for (uint32_t cell : under) {
            if (cell == n)
                continue;
            if (covered[cell])
                return false;
            covered[cell] = true;
        }
    }
    return true;
}

bool table_fits(const zuvo_keyboard_layouts *keyboard, int32_t width, int32_t height)
{
    if (keyboard->layouts == nullptr || keyboard->layout_count == 0 ||
        keyboard->layout_count > k_most_layouts || keyboard->columns == 0 ||
        keyboard->columns > k_most_columns || keyboard->rows == 0 || keyboard->rows > k_most_rows)
        return false;
    const auto columns = static_cast<int32_t>(keyboard->columns);
    const auto rows = static_cast<int32_t>(keyboard->rows);
    // The smallest cell of the key rectangle that zuvo_new_keyboard uses.
    if ((width - 2) / columns - 2 < k_smallest_key || (height - 50) / rows - 2 < k_smallest_key)
        return false;
    for (uint32_t l = 0; l < keyboard->layout_count; ++l) {
        bool has_layout_key = false;
        if (!layout_fits(keyboard->layouts[l], keyboard->columns, keyboard->rows, &has_layout_key))
            return false;
        if (keyboard->layout_count > 1 && !has_layout_key)
            return false; // a layout that could never be left
    }
    return true;
}

zuvo_grid_button grid_button_of(const zuvo_key &key)
{
    zuvo_grid_button button{};
    button.event_port = k_press_port;
    button.span = key.span;
    button.show_text = 1;
    button.text = key.label != nullptr ? key.label : key.text;
    switch (key.role) {
    case ZUVO_KEY_EMPTY: return {0, nullptr, nullptr, 0, k_press_port, 0, 0};
    case ZUVO_KEY_SPACE:
        if (button.text == nullptr)
            button.text = " ";
        break;
    case ZUVO_KEY_LAYOUT:
        if (button.text == nullptr)
            button.text = k_layout_text;
        button.color_index = k_layout_color;
        break;
    case ZUVO_KEY_BACK:
    case ZUVO_KEY_CANCEL:
    case ZUVO_KEY_ENTER:
        if (key.label == nullptr) {
            button.kind = key.role == ZUVO_KEY_BACK     ? ZUVO_STOCK_BACK
                          : key.role == ZUVO_KEY_CANCEL ? ZUVO_STOCK_CANCEL
                                                        : ZUVO_STOCK_INTRO;
            button.text = nullptr;
            button.show_text = 0;
        }
        break;
    default: break;
    }
    return button;
}

zuvo_keyboard *build_layouts(zuvo_system *system, const void *source, uint32_t layout,
                             const char *text, uint8_t animate)
{
    return zuvo_new_keyboard_layouts(system, static_cast<const zuvo_keyboard_layouts *>(source),
                                     layout, text, animate);
}

key_meaning layouts_meaning(const void *source, uint32_t layout, uint32_t cell)
{
    const auto *keyboard = static_cast<const zuvo_keyboard_layouts *>(source);
    const zuvo_key &key = keyboard->layouts[layout % keyboard->layout_count][cell];
    switch (key.role) {
    case ZUVO_KEY_TEXT: return {key_action::insert, key.text};
    case ZUVO_KEY_SPACE: return {key_action::insert, key.text != nullptr ? key.text : " "};
    case ZUVO_KEY_BACK: return {key_action::back, nullptr};
    case ZUVO_KEY_LAYOUT: return {key_action::next_layout, nullptr};
    case ZUVO_KEY_CANCEL: return {key_action::cancel, nullptr};
    case ZUVO_KEY_ENTER: return {key_action::enter, nullptr};
    default: return {key_action::none, nullptr};
    }
}

// The language part of a locale or LANGUAGE entry: "de" of "de_AT.UTF-8".
bool language_is(const char *setting, const char *language)
{
    const size_t length = strlen(language);
    if (strncmp(setting, language, length) != 0)
        return false;
    const char next = setting[length];
    return next == '\0' || next == '_' || next == '.' || next == '@' || next == ':';
}

const char *set_variable(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

} // namespace

extern "C" {

ZUVO_API zuvo_keyboard *zuvo_new_keyboard_layouts(zuvo_system *system,
                                                  const zuvo_keyboard_layouts *keyboard,
                                                  uint32_t layout, const char *text,
                                                  uint8_t animate)
{
    if (system == nullptr || keyboard == nullptr ||
        !table_fits(keyboard, screen_width(system), screen_height(system)))
        return nullptr;
    const uint32_t cells = keyboard->columns * keyboard->rows;
    // The keys live behind the record, so that free() of the record frees
    // them as it does for zuvo_new_keyboard's.
    constexpr size_t k_align = alignof(zuvo_grid_button);
    constexpr size_t k_head = (sizeof(zuvo_keyboard) + k_align - 1) / k_align * k_align;
    auto *block =
        static_cast<unsigned char *>(calloc(1, k_head + cells * sizeof(zuvo_grid_button)));
    if (block == nullptr)
        return nullptr;
    auto *record = reinterpret_cast<zuvo_keyboard *>(block);
    record->keys = reinterpret_cast<zuvo_grid_button *>(block + k_head);
    const zuvo_key *keys = keyboard->layouts[layout % keyboard->layout_count];
    for (uint32_t n = 0; n < cells; ++n)
        record->keys[n] = grid_button_of(keys[n]);
    if (!show_keyboard(system, record, keyboard->columns, keyboard->rows, text, animate)) {
        free(block);
        return nullptr;
    }
    return record;
}

ZUVO_API char *zuvo_keyboard_intro_layouts(zuvo_system *system, const char *text,
                                           const zuvo_keyboard_layouts *keyboard)
{
    if (keyboard == nullptr)
        return zuvo_keyboard_intro(system, text);
    if (system == nullptr || text == nullptr)
        return nullptr;
    const keyboard_kind kind{keyboard->layout_count, keyboard->columns * keyboard->rows,
                             k_text_limit,           build_layouts,
                             layouts_meaning,        keyboard};
    return enter_text(system, text, kind);
}

ZUVO_API const zuvo_keyboard_layouts *zuvo_keyboard_for_locale(void)
{
    // The messages' locale decides, as it does for the translated texts;
    // LANGUAGE, when set, overrides it unless the locale is plain C.
    const char *locale = set_variable("LC_ALL");
    if (locale == nullptr)
        locale = set_variable("LC_MESSAGES");
    if (locale == nullptr)
        locale = set_variable("LANG");
    if (locale == nullptr || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0)
        return nullptr;
    const char *language = set_variable("LANGUAGE");
    const char *setting = language != nullptr ? language : locale;
    for (const built_in &keyboard : k_built_in)
        if (language_is(setting, keyboard.language))
            return built_in_for(keyboard.language);
    return nullptr;
}

} // extern "C"
