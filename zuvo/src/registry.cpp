// The registry: typed settings kept in memory as a list and on disk as one
// text line per entry ("key type count data"), data percent-encoded so that
// no control byte ever stands inside a line.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/io.hpp"
#include "common/replace_file.hpp"
#include "internal.hpp"

namespace {

using zuvo::detail::malloc_ptr;
using zuvo::detail::retry_eintr;

constexpr size_t k_max_key = 256;
// A string's count includes its NUL and must fit the 16-bit count.
constexpr size_t k_max_string = 65534;
// A registry holds settings; a larger file is not one, and reading it whole
// into the list would take the device's memory. Every entry at its largest
// (a 65,535-byte blob, each byte written as %XX) still fits 21 times.
constexpr off_t k_max_file = 4 << 20;

bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *registry_folder()
{
    const char *base = getenv("ZUVO_BASE_PATH");
    return base != nullptr && base[0] != '\0' ? wirelet_path_join(base, "reg") : strdup("reg");
}

char *registry_path(const char *name)
{
    malloc_ptr<char> folder(registry_folder());
    return folder ? wirelet_path_join(folder.get(), name) : nullptr;
}

zuvo_registry_element *new_element(const char *key)
{
    auto *element = static_cast<zuvo_registry_element *>(calloc(1, sizeof(zuvo_registry_element)));
    if (element == nullptr)
        return nullptr;
    element->key = strdup(key);
    if (element->key == nullptr) {
        free(element);
        return nullptr;
    }
    return element;
}

// --- Reading ---------------------------------------------------------------

struct line_head {
    char key[k_max_key + 1];
    int type_letter;
    unsigned long long number;
};

enum class head_result { read, malformed, end_of_file };

// Skips blanks but never a line feed, so that a short line cannot borrow the
// fields of the next one.
int skip_blanks(FILE *file)
{
    int c = getc(file);
    while (c != '\n' && c != EOF && is_space(c))
        c = getc(file);
    return c;
}

// Reads "key letter number" from the current line. Whatever stops a field is
// left in the stream, so the caller's skip to the line feed stays on this
// line. A key longer than the buffer makes the line malformed.
head_result read_line_head(FILE *file, line_head *head)
{
    int c = getc(file);
    while (c != EOF && is_space(c))
        c = getc(file);
    if (c == EOF)
        return head_result::end_of_file;

    size_t length = 0;
    bool too_long = false;
    // A NUL byte would cut the key short (or leave it empty), and the entry
    // would be stored back under another key or as a line that no longer
    // reads; such a line is malformed.
    bool holds_nul = false;
    while (c != EOF && !is_space(c)) {
        if (c == '\0')
            holds_nul = true;
        if (length < k_max_key)
            head->key[length++] = static_cast<char>(c);
        else
            too_long = true;
        c = getc(file);
    }
    head->key[length] = '\0';
    if (c != EOF)
        ungetc(c, file);
    if (too_long || holds_nul)
        return head_result::malformed;

    c = skip_blanks(file);
    if (c == EOF || c == '\n') {
        if (c != EOF)
            ungetc(c, file);
        return head_result::malformed;
    }
    head->type_letter = c;

    c = skip_blanks(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc(file);
    }
    if (c < '0' || c > '9') {
        if (c != EOF)
            ungetc(c, file);
        return head_result::malformed;
    }
    unsigned long long number = 0;
    bool overflow = false;
    while (c >= '0' && c <= '9') {
        unsigned digit = static_cast<unsigned>(c - '0');
        if (number > (~0ull - digit) / 10)
            overflow = true;
        else
            number = number * 10 + digit;
        c = getc(file);
    }
    if (c != EOF)
        ungetc(c, file);
    // Out-of-range numbers saturate and are then refused by every type.
    head->number = overflow ? ~0ull : (negative ? 0ull - number : number);
    return head_result::read;
}

// Fills in the value of element from the line's letter and number (and the
// data that follows). false when the line gives no entry.
bool read_value(FILE *file, const line_head &head, zuvo_registry_element *element)
{
    switch (head.type_letter) {
    case 'b':
        if (head.number > 0xFF)
            return false;
        element->type = WIRELET_TYPE_BYTE;
        element->value.as_byte = static_cast<uint8_t>(head.number);
        return true;
    case 's':
        if (head.number > 0xFFFF)
            return false;
        element->type = WIRELET_TYPE_SHORT;
        element->value.as_short = static_cast<uint16_t>(head.number);
        return true;
    case 'l':
        if (head.number > 0xFFFFFFFFull)
            return false;
        element->type = WIRELET_TYPE_LONG;
        element->value.as_long = static_cast<int32_t>(static_cast<uint32_t>(head.number));
        return true;
    case 'c':
    case 'r': break;
    default: return false;
    }
    if (head.number > 0xFFFF)
        return false;
    unsigned count = static_cast<unsigned>(head.number);
    bool is_string = head.type_letter == 'c';
    // A string without its NUL could not be handed out as a C string.
    if (is_string && count == 0)
        return false;
    malloc_ptr<unsigned char> data(static_cast<unsigned char *>(malloc(count == 0 ? 1 : count)));
    if (!data || zuvo_read_blob(file, data.get(), count) != 0)
        return false;
    if (is_string && data.get()[count - 1] != '\0')
        return false;
    element->type = is_string ? WIRELET_TYPE_STRING : WIRELET_TYPE_BLOB;
    element->length = static_cast<uint16_t>(is_string ? count - 1 : count);
    element->value.as_pointer = data.release();
    return true;
}

int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads one byte of data that must not be a control byte; a control byte is
// put back so that the line's own line feed still ends the line.
int read_data_byte(FILE *file)
{
    int c = getc(file);
    if (c == EOF)
        return -1;
    if (c < 0x20) {
        ungetc(c, file);
        return -1;
    }
    return c;
}

const char *key_of(const wirelet_list_node *node)
{
    return static_cast<const zuvo_registry_element *>(node->data)->key;
}

struct keyed_node {
    wirelet_list_node *node;
    size_t position;
};

int compare_keyed_nodes(const void *a, const void *b)
{
    const auto *left = static_cast<const keyed_node *>(a);
    const auto *right = static_cast<const keyed_node *>(b);
    int order = strcmp(key_of(left->node), key_of(right->node));
    if (order != 0)
        return order;
    return left->position < right->position ? -1 : left->position > right->position;
}

// Leaves one entry per key, the last one, where it stands. A key written
// twice in a file (by hand, or by an older writer) must read as its last
// value and be written back once; otherwise a later insert would replace
// only the first and the old value would come back after a reload. Sorting
// keeps this quick on the largest file; without memory for the sort the
// entries are compared pairwise, so the result never depends on memory.
void keep_last_of_each_key(wirelet_list *elements)
{
    size_t count = 0;
    for (wirelet_list_node *node = elements->first; node != nullptr; node = node->next)
        ++count;
    if (count < 2)
        return;
    malloc_ptr<keyed_node> sorted(static_cast<keyed_node *>(malloc(count * sizeof(keyed_node))));
    if (!sorted) {
        for (wirelet_list_node *node = elements->first; node != nullptr;) {
            wirelet_list_node *next = node->next;
            for (wirelet_list_node *later = next; later != nullptr; later = later->next)
                if (strcmp(key_of(node), key_of(later)) == 0) {
                    wirelet_list_remove(node, 1);
                    break;
                }
            node = next;
        }
        return;
    }
    size_t i = 0;
    for (wirelet_list_node *node = elements->first; node != nullptr; node = node->next, ++i)
        sorted.get()[i] = keyed_node{node, i};
    qsort(sorted.get(), count, sizeof(keyed_node), compare_keyed_nodes);
    for (i = 0; i + 1 < count; ++i)
        if (strcmp(key_of(sorted.get()[i].node), key_of(sorted.get()[i + 1].node)) == 0)
            wirelet_list_remove(sorted.get()[i].node, 1);
}

// Opens the registry file for reading when it is a regular file within the
// size limit. The open does not block, so a FIFO planted at the name cannot
// hang the reader, and a link to a device is refused by its type.
common::unique_file open_registry_file(const char *path)
{
    common::unique_fd fd(
        retry_eintr([&] { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    struct stat status;
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > k_max_file)
        return common::unique_file();
    common::unique_file file(fdopen(fd.get(), "r"));
    if (file)
        fd.release();
    return file;
}

// --- Writing ---------------------------------------------------------------

// Encodes count bytes of data as a registry line holds them, one piece at a
// time through put(text, length): control bytes as %XX, "%" as %%, the rest
// as they are.
template <typename Put> void encode_data(const void *data, unsigned count, Put &&put)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    const auto *bytes = static_cast<const unsigned char *>(data);
    unsigned plain = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] != '%')
            continue;
        put(reinterpret_cast<const char *>(bytes + plain), i - plain);
        char escaped[3] = {'%', '%', '\0'};
        if (bytes[i] != '%') {
            escaped[1] = k_hex[bytes[i] >> 4];
            escaped[2] = k_hex[bytes[i] & 0xF];
        }
        put(escaped, bytes[i] == '%' ? 2 : 3);
        plain = i + 1;
    }
    put(reinterpret_cast<const char *>(bytes + plain), count - plain);
}

// Collects the file's bytes and writes them to the descriptor in large
// pieces. A file larger than the reader accepts is refused whole: storing it
// would report success and then read back empty, and the next store would
// write that emptiness over the settings.
class file_writer {
public:
    explicit file_writer(int fd) : m_fd(fd) {}

    void put(const char *text, size_t length)
    {
        m_total += length;
        if (m_total > static_cast<uint64_t>(k_max_file))
            m_failed = true;
        while (!m_failed && length > 0) {
            size_t room = sizeof m_buffer - m_used;
            size_t part = length < room ? length : room;
            memcpy(m_buffer + m_used, text, part);
            m_used += part;
            text += part;
            length -= part;
            if (m_used == sizeof m_buffer)
                flush();
        }
    }

    void put_text(const char *text) { put(text, strlen(text)); }

    void put_number(unsigned long number)
    {
        char digits[24];
        int length = snprintf(digits, sizeof digits, "%lu", number);
        put(digits, static_cast<size_t>(length));
    }

    // true once every byte is written.
    bool finish()
    {
        flush();
        return !m_failed;
    }

private:
    void flush()
    {
        if (m_failed || m_used == 0)
            return;
        m_failed = !common::write_all(m_fd, m_buffer, m_used);
        m_used = 0;
        common_replace_step("wrote");
    }

    int m_fd;
    bool m_failed = false;
    size_t m_used = 0;
    uint64_t m_total = 0;
    char m_buffer[4096];
};

// One entry as its line: the key, a space, the type letter, a space and the
// number; strings and blobs then a space and their data.
void write_element(file_writer &out, const zuvo_registry_element *element)
{
    out.put_text(element->key);
    unsigned long number = 0;
    const char *letter = nullptr;
    switch (element->type) {
    case WIRELET_TYPE_BYTE: letter = " b ", number = element->value.as_byte; break;
    case WIRELET_TYPE_SHORT: letter = " s ", number = element->value.as_short; break;
    case WIRELET_TYPE_LONG:
        letter = " l ", number = static_cast<uint32_t>(element->value.as_long);
        break;
    case WIRELET_TYPE_STRING: letter = " c ", number = element->length + 1u; break;
    case WIRELET_TYPE_BLOB: letter = " r ", number = element->length; break;
    default:
        // Entries are only made with the five types; write an odd one as a
        // line the reader skips rather than break the file.
        out.put(" \n", 2);
        return;
    }
    out.put_text(letter);
    out.put_number(number);
    if (element->type == WIRELET_TYPE_STRING || element->type == WIRELET_TYPE_BLOB) {
        out.put(" ", 1);
        encode_data(element->value.as_pointer, static_cast<unsigned>(number),
                    [&](const char *text, size_t length) { out.put(text, length); });
    }
    out.put("\n", 1);
}

} // namespace

extern "C" {

ZUVO_API zuvo_registry *zuvo_new_registry(const char *name)
{
    if (name == nullptr)
        return nullptr;
    auto *registry = static_cast<zuvo_registry *>(calloc(1, sizeof(zuvo_registry)));
    if (registry == nullptr)
        return nullptr;
    registry->name = strdup(name);
    if (registry->name == nullptr) {
        free(registry);
        return nullptr;
    }
    wirelet_list_init(&registry->elements, zuvo_destroy_registry_element, nullptr);
    // A registry whose file does not exist yet simply starts empty.
    zuvo_reload_registry(registry);
    return registry;
}

ZUVO_API void zuvo_destroy_registry(zuvo_registry *registry)
{
    if (registry == nullptr)
        return;
    wirelet_list_free(&registry->elements);
    free(registry->name);
    free(registry);
}

ZUVO_API void zuvo_destroy_registry_element(void *data)
{
    auto *element = static_cast<zuvo_registry_element *>(data);
    if (element == nullptr)
        return;
    if (element->type == WIRELET_TYPE_STRING || element->type == WIRELET_TYPE_BLOB)
        free(element->value.as_pointer);
    free(element->key);
    free(element);
}

ZUVO_API int zuvo_reload_registry(zuvo_registry *registry)
{
    if (registry == nullptr)
        return -1;
    wirelet_list_free(&registry->elements);
    malloc_ptr<char> path(registry_path(registry->name));
    if (!path)
        return -1;
    common::unique_file stream = open_registry_file(path.get());
    FILE *file = stream.get();
    if (file == nullptr)
        return -1;

    line_head head;
    for (;;) {
        head_result result = read_line_head(file, &head);
        if (result == head_result::end_of_file)
            break;
        if (result == head_result::malformed) {
            if (zuvo_jump_nl(file) == 0)
                break;
            continue;
        }
        zuvo_registry_element *element = new_element(head.key);
        if (element == nullptr)
            break;
        bool valid = read_value(file, head, element);
        zuvo_jump_nl(file);
        if (!valid || wirelet_list_add(&registry->elements, element) == nullptr)
            zuvo_destroy_registry_element(element);
    }
    stream.reset();
    keep_last_of_each_key(&registry->elements);
    return 0;
}

ZUVO_API int zuvo_store_registry(zuvo_registry *registry)
{
    if (registry == nullptr)
        return -1;
    malloc_ptr<char> folder(registry_folder());
    if (!folder)
        return -1;
    // Only the last level is made; it usually exists already.
    mkdir(folder.get(), 0777);
    malloc_ptr<char> path(wirelet_path_join(folder.get(), registry->name));
    if (!path)
        return -1;
    // Entries added to the list directly may repeat a key; it is written once.
    keep_last_of_each_key(&registry->elements);
    bool stored = common::replace_file(path.get(), [&](int fd) {
        file_writer out(fd);
        for (wirelet_list_node *node = registry->elements.first; node != nullptr; node = node->next)
            write_element(out, static_cast<const zuvo_registry_element *>(node->data));
        return out.finish();
    });
    return stored ? 0 : -1;
}

ZUVO_API int zuvo_registry_insert_key(zuvo_registry *registry, const char *key,
                                      const wirelet_value *value)
{
    if (registry == nullptr || key == nullptr || value == nullptr)
        return -1;
    size_t key_length = strnlen(key, k_max_key + 1);
    if (key_length > k_max_key)
        return -3;
    // An empty key could not be read back: the reader would take the type
    // letter for the key.
    if (key_length == 0)
        return -2;
    for (size_t i = 0; i < key_length; ++i)
        if (static_cast<unsigned char>(key[i]) <= 0x20)
            return -2;
    // A string must fit, with its NUL, in the 16-bit count of its line.
    if (value->type == WIRELET_TYPE_STRING &&
        (value->value.as_pointer == nullptr ||
         strnlen(static_cast<const char *>(value->value.as_pointer), k_max_string + 1) >
             k_max_string))
        return -1;

    zuvo_registry_remove_key(registry, key);

    zuvo_registry_element *element = new_element(key);
    if (element == nullptr)
        return -1;
    bool made = true;
    switch (value->type) {
    case WIRELET_TYPE_BYTE: element->value.as_byte = value->value.as_byte; break;
    case WIRELET_TYPE_SHORT: element->value.as_short = value->value.as_short; break;
    case WIRELET_TYPE_LONG: element->value.as_long = value->value.as_long; break;
    case WIRELET_TYPE_STRING:
        element->value.as_pointer = strdup(static_cast<const char *>(value->value.as_pointer));
        element->length =
            static_cast<uint16_t>(strlen(static_cast<const char *>(value->value.as_pointer)));
        made = element->value.as_pointer != nullptr;
        break;
    case WIRELET_TYPE_BLOB:
        if (value->length != 0 && value->value.as_pointer == nullptr) {
            made = false;
            break;
        }
        element->value.as_pointer = malloc(value->length == 0 ? 1 : value->length);
        made = element->value.as_pointer != nullptr;
        if (made && value->length != 0)
            memcpy(element->value.as_pointer, value->value.as_pointer, value->length);
        element->length = value->length;
        break;
    default: made = false; break;
    }
    if (made) {
        element->type = value->type;
        made = wirelet_list_add(&registry->elements, element) != nullptr;
    }
    if (!made) {
        // type is still 0 when the data was never made, so destruction
        // frees just the key; otherwise it frees the data as well.
        zuvo_destroy_registry_element(element);
        return -1;
    }
    return 0;
}

ZUVO_API zuvo_registry_element *zuvo_registry_retrieve_key(zuvo_registry *registry, const char *key)
{
    if (registry == nullptr || key == nullptr)
        return nullptr;
    for (wirelet_list_node *node = registry->elements.first; node != nullptr; node = node->next) {
        auto *element = static_cast<zuvo_registry_element *>(node->data);
        if (strcmp(element->key, key) == 0)
            return element;
    }
    return nullptr;
}

ZUVO_API int zuvo_registry_remove_key(zuvo_registry *registry, const char *key)
{
    if (registry == nullptr || key == nullptr)
        return -1;
    for (wirelet_list_node *node = registry->elements.first; node != nullptr; node = node->next) {
        auto *element = static_cast<zuvo_registry_element *>(node->data);
        if (strcmp(element->key, key) == 0) {
            wirelet_list_remove(node, 1);
            return 0;
        }
    }
    return 0;
}

ZUVO_API int zuvo_jump_nl(FILE *file)
{
    int c;
    do
        c = getc(file);
    while (c != EOF && c != '\n');
    return c == '\n' ? '\n' : 0;
}

ZUVO_API int zuvo_read_blob(FILE *file, void *buffer, unsigned int count)
{
    // The separating space; a line feed here means the data is missing.
    int separator = getc(file);
    if (separator == EOF)
        return -1;
    if (separator == '\n') {
        ungetc(separator, file);
        return -1;
    }
    auto *out = static_cast<unsigned char *>(buffer);
    for (unsigned i = 0; i < count; ++i) {
        int c = read_data_byte(file);
        if (c < 0)
            return -1;
        if (c != '%') {
            out[i] = static_cast<unsigned char>(c);
            continue;
        }
        int high = read_data_byte(file);
        if (high < 0)
            return -1;
        if (high == '%') {
            out[i] = '%';
            continue;
        }
        int low = read_data_byte(file);
        if (low < 0 || hex_value(high) < 0 || hex_value(low) < 0)
            return -1;
        out[i] = static_cast<unsigned char>(hex_value(high) << 4 | hex_value(low));
    }
    return 0;
}

ZUVO_API void zuvo_fprint_blob(FILE *file, const void *data, unsigned int count)
{
    encode_data(data, count,
                [&](const char *text, size_t length) { fwrite(text, 1, length, file); });
}

} // extern "C"
