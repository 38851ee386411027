// Drawables, fed by messages or by blocks of memory shared with the server.
#include "internal.hpp"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace zuvo::detail;

namespace {

// The largest byte count that is a multiple of both pixel sizes and still
// fits one message together with its header values.
constexpr uint32_t k_chunk_bytes = 65496;

uint32_t pixel_size(uint32_t flags) { return (flags & ZUVO_PIXELS_RGBA) != 0 ? 4 : 3; }

uint16_t rgb565(uint8_t red, uint8_t green, uint8_t blue)
{
    return static_cast<uint16_t>(((red << 8) & 0xF800) | ((green << 3) & 0x07E0) | (blue >> 3));
}

// The pixel plane holds its 16-bit values low byte first.
void store_pixel(uint8_t *pixel, uint16_t value)
{
    pixel[0] = static_cast<uint8_t>(value & 0xFF);
    pixel[1] = static_cast<uint8_t>(value >> 8);
}

// The conversion loops are written for the vectoriser: no branch per
// pixel, the 5-6-5 value computed for every pixel and only then chosen
// against 0 with a mask made from alpha. A pixel that is not fully opaque
// keeps only its transparency (255 minus alpha, which is also the 0 that an
// opaque pixel gets), and its colour in the pixel plane is 0.
template <bool alpha_plane>
void convert_rgba_simple(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *s = source + 4 * i;
        const auto opaque = static_cast<uint16_t>(-static_cast<int>(s[3] == 255));
        store_pixel(pixel + 2 * i, static_cast<uint16_t>(rgb565(s[0], s[1], s[2]) & opaque));
        if constexpr (alpha_plane)
            alpha[i] = static_cast<uint8_t>(255 - s[3]);
    }
}

void convert_rgb_simple(const uint8_t *source, uint8_t *pixel, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        store_pixel(pixel + 2 * i, rgb565(source[3 * i], source[3 * i + 1], source[3 * i + 2]));
}

#if defined(__SSE2__)
// Four pixels from the 12 bytes at p, one per 32-bit lane as red | green << 8
// | blue << 16, then as 5-6-5 values. Reads 16 bytes: the caller keeps 4
// bytes of source after the group.
__m128i four_rgb565(const uint8_t *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i first = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i second = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    const __m128i w = _mm_unpacklo_epi64(first, second);
    const __m128i red = _mm_and_si128(_mm_slli_epi32(w, 8), _mm_set1_epi32(0xF800));
    const __m128i green = _mm_and_si128(_mm_srli_epi32(w, 5), _mm_set1_epi32(0x07E0));
    const __m128i blue = _mm_and_si128(_mm_srli_epi32(w, 19), _mm_set1_epi32(0x001F));
    const __m128i value = _mm_or_si128(_mm_or_si128(red, green), blue);
    // Sign-extended, so that the signed pack keeps every 16-bit value.
    return _mm_srai_epi32(_mm_slli_epi32(value, 16), 16);
}

// Four RGBA pixels, one per 32-bit lane: the 5-6-5 values with the
// transparent ones cleared, sign-extended for the signed pack.
__m128i four_rgba565(__m128i w)
{
    const __m128i red = _mm_and_si128(_mm_slli_epi32(w, 8), _mm_set1_epi32(0xF800));
    const __m128i green = _mm_and_si128(_mm_srli_epi32(w, 5), _mm_set1_epi32(0x07E0));
    const __m128i blue = _mm_and_si128(_mm_srli_epi32(w, 19), _mm_set1_epi32(0x001F));
    const __m128i value = _mm_or_si128(_mm_or_si128(red, green), blue);
    const __m128i opaque = _mm_cmpeq_epi32(_mm_srli_epi32(w, 24), _mm_set1_epi32(255));
    return _mm_srai_epi32(_mm_slli_epi32(_mm_and_si128(value, opaque), 16), 16);
}

template <bool alpha_plane>
void convert_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i w[4];
        for (int k = 0; k < 4; ++k)
            w[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 4 * i + 16 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixel + 2 * i),
                         _mm_packs_epi32(four_rgba565(w[0]), four_rgba565(w[1])));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixel + 2 * i + 16),
                         _mm_packs_epi32(four_rgba565(w[2]), four_rgba565(w[3])));
        if constexpr (alpha_plane) {
            // 255 minus alpha, from the top byte of each lane, packed to bytes.
            __m128i t[4];
            for (int k = 0; k < 4; ++k)
                t[k] = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(w[k], 24));
            const __m128i low = _mm_packs_epi32(t[0], t[1]);
            const __m128i high = _mm_packs_epi32(t[2], t[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(alpha + i), _mm_packus_epi16(low, high));
        }
    }
    convert_rgba_simple<alpha_plane>(source + 4 * i, pixel + 2 * i,
                                     alpha_plane ? alpha + i : nullptr, count - i);
}

// SSE2 has no byte shuffle, so the vectoriser cannot split the 3-byte layout
// by itself; groups of four pixels in 32-bit lanes need only shifts.
void convert_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    size_t i = 0;
    // Eight pixels read 28 bytes of source: stay 10 pixels from the end.
    for (; i + 10 <= count; i += 8) {
        const __m128i low = four_rgb565(source + 3 * i);
        const __m128i high = four_rgb565(source + 3 * i + 12);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixel + 2 * i), _mm_packs_epi32(low, high));
    }
    convert_rgb_simple(source + 3 * i, pixel + 2 * i, count - i);
}
#else
// Without SSE2 the vectoriser handles the 4-byte layout by itself.
template <bool alpha_plane>
void convert_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    convert_rgba_simple<alpha_plane>(source, pixel, alpha, count);
}
#endif

#if defined(__SSE2__)
// convert_rgb is above.
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
uint32_t load_word(const uint8_t *p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

void store_word(uint8_t *p, uint32_t word) { std::memcpy(p, &word, sizeof word); }

// Four pixels from three 32-bit words: a group the vectoriser handles (NEON
// loads the three words de-interleaved), and plain shifts without it.
void convert_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    const size_t groups = count / 4;
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t *s = source + 12 * g;
        const uint32_t w0 = load_word(s), w1 = load_word(s + 4), w2 = load_word(s + 8);
        const uint32_t p0 = ((w0 << 8) & 0xF800) | ((w0 >> 5) & 0x07E0) | ((w0 >> 19) & 0x1F);
        const uint32_t p1 = ((w0 >> 16) & 0xF800) | ((w1 << 3) & 0x07E0) | ((w1 >> 11) & 0x1F);
        const uint32_t p2 = ((w1 >> 8) & 0xF800) | ((w1 >> 21) & 0x07E0) | ((w2 >> 3) & 0x1F);
        const uint32_t p3 = (w2 & 0xF800) | ((w2 >> 13) & 0x07E0) | (w2 >> 27);
        store_word(pixel + 8 * g, p0 | p1 << 16);
        store_word(pixel + 8 * g + 4, p2 | p3 << 16);
    }
    convert_rgb_simple(source + 12 * groups, pixel + 8 * groups, count - 4 * groups);
}
#else
void convert_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    convert_rgb_simple(source, pixel, count);
}
#endif

// Bytes of a block with its planes, or 0 when that does not fit the record's
// 32-bit size or a file offset: 65535 × 65535 × 3 is far beyond both.
uint32_t block_size(uint16_t width, uint16_t height, bool has_alpha)
{
    uint64_t bytes = uint64_t{width} * height * (has_alpha ? 3 : 2);
    if (bytes > std::numeric_limits<uint32_t>::max() ||
        bytes > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return 0;
    return static_cast<uint32_t>(bytes);
}

int create_block_file(const char *name)
{
    return retry_eintr([&] {
        return ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0770);
    });
}

// Opens a new file for the block. /dev/shm is shared by every user, so
// what already lies at the name may be a link planted towards a victim's
// file, or another user's file whose pixels would then be read by them.
// Only a regular file of our own (left by an earlier process with this
// client uid) is removed and the name created afresh; anything else fails.
// Removing a name never touches what a link points to, so even a file
// swapped in between the check and the unlink is safe.
int open_block_file(const char *name)
{
    int fd = create_block_file(name);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    struct stat st {};
    if (::lstat(name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return -1;
    if (::unlink(name) != 0)
        return -1;
    return create_block_file(name);
}

// Creates, sizes and maps the block's file. MAP_FAILED on failure.
void *map_block_file(const char *name, uint32_t size)
{
    unique_fd fd(open_block_file(name));
    if (fd.get() < 0)
        return MAP_FAILED;
    if (retry_eintr([&] { return ::ftruncate(fd.get(), static_cast<off_t>(size)); }) != 0)
        return MAP_FAILED;
    return ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
}

} // namespace

extern "C" {

ZUVO_API uint32_t zuvo_new_drawable(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                    uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                    uint32_t flags, uint32_t event_port)
{
    // The long after the size names a shared-memory block; 0 for none.
    return request(system, answer_port, ZUVO_REQUEST_NEW_DRAWABLE, tab_uid{tab}, wire_short{x},
                   wire_short{y}, wire_short{width}, wire_short{height}, wire_long{0},
                   wire_long{flags}, wire_long{event_port});
}

ZUVO_API uint32_t zuvo_new_drawable_from_sharemem(zuvo_system *system, uint32_t answer_port,
                                                  uint32_t tab, uint16_t x, uint16_t y,
                                                  const zuvo_sharemem *block, uint32_t flags,
                                                  uint32_t event_port)
{
    if (ZUVO_UID_CLASS(tab) != ZUVO_UID_TAB)
        return ERROR_INVALID_UID;
    if (system == nullptr || block == nullptr)
        return ERROR_INVALID_ARGUMENT;
    // The block gives the size, so width and height travel as 0.
    return request(system, answer_port, ZUVO_REQUEST_NEW_DRAWABLE, tab_uid{tab}, wire_short{x},
                   wire_short{y}, wire_short{0}, wire_short{0}, wire_long{block->uid},
                   wire_long{flags}, wire_long{event_port});
}

ZUVO_API uint32_t zuvo_update_drawable(zuvo_system *system, uint32_t answer_port, uint32_t widget,
                                       int32_t first, uint32_t count, const void *data,
                                       uint32_t flags)
{
    if (ZUVO_UID_CLASS(widget) != ZUVO_UID_WIDGET)
        return ERROR_INVALID_UID;
    if (system == nullptr || system->connection == nullptr)
        return ERROR_INVALID_ARGUMENT;
    if (connection_lost(system))
        return ERROR_CANT_SEND_DATA;
    const uint32_t size = pixel_size(flags);
    const uint32_t chunk = k_chunk_bytes / size;
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t position = static_cast<uint32_t>(first);
    // Every chunk but the last goes unanswered, so a large update waits for
    // one reply only.
    while (count > chunk) {
        if (send_message(system->connection, ZUVO_REQUEST_UPDATE_DRAWABLE, 0, widget_uid{widget},
                         wire_long{position}, wire_long{flags},
                         wire_blob{bytes, k_chunk_bytes}) != 0)
            return ERROR_CANT_SEND_DATA;
        position += chunk;
        bytes += k_chunk_bytes;
        count -= chunk;
    }
    return request(system, answer_port, ZUVO_REQUEST_UPDATE_DRAWABLE, widget_uid{widget},
                   wire_long{position}, wire_long{flags}, wire_blob{bytes, count * size});
}

ZUVO_API uint32_t zuvo_new_sharemem(zuvo_system *system, uint32_t answer_port, uint16_t width,
                                    uint16_t height, uint8_t has_alpha, zuvo_sharemem **block)
{
    if (block != nullptr)
        *block = nullptr;
    if (system == nullptr || system->connection == nullptr || block == nullptr)
        return ERROR_INVALID_ARGUMENT;
    const uint32_t size = block_size(width, height, has_alpha != 0);
    if (size == 0 && width != 0 && height != 0)
        return ERROR_CANT_SHARE_MEM;
    malloc_ptr<zuvo_sharemem> record(allocate_record<zuvo_sharemem>());
    if (!record)
        return ERROR_NO_MEMORY;

    char name[64];
    std::snprintf(name, sizeof name, "/dev/shm/%d_%d", static_cast<int>(system->client_uid),
                  static_cast<int>(system->sharemem_count));
    // Every attempt uses up a number, so no two blocks share a file name.
    ++system->sharemem_count;
    void *mapping = map_block_file(name, size);
    if (mapping == MAP_FAILED)
        return ERROR_CANT_SHARE_MEM;

    uint32_t port = reply_port_for(answer_port);
    if (connection_lost(system) ||
        send_message(system->connection, ZUVO_REQUEST_NEW_SHAREMEM, port, wire_short{width},
                     wire_short{height}, wire_byte{static_cast<uint8_t>(has_alpha ? 1 : 0)},
                     wire_string{name}) != 0) {
        ::munmap(mapping, size);
        return ERROR_CANT_SEND_DATA;
    }
    uint32_t result = ERROR_ASYNC_RESPONSE;
    if (answer_port == 0) {
        result = zuvo_wait_for_error(system, ZUVO_PORT_REPLY);
        if (result > ZUVO_NO_ERROR) {
            ::munmap(mapping, size);
            return result;
        }
        record->uid = result;
    }
    record->width = width;
    record->height = height;
    record->has_alpha = has_alpha;
    record->pixels = static_cast<uint8_t *>(mapping);
    record->alpha = has_alpha ? record->pixels + uint32_t{width} * height * 2 : nullptr;
    record->size = size;
    *block = record.release();
    return result;
}

ZUVO_API uint32_t zuvo_destroy_sharemem(zuvo_system *system, uint32_t answer_port,
                                        zuvo_sharemem *block)
{
    if (system == nullptr || block == nullptr)
        return ERROR_INVALID_ARGUMENT;
    uint32_t result =
        request(system, answer_port, ZUVO_REQUEST_DESTROY_SHAREMEM, wire_long{block->uid});
    // Only a confirmed end of the sharing lets the mapping go; the server may
    // still be reading it otherwise.
    if (answer_port == 0 && result == ZUVO_NO_ERROR) {
        ::munmap(block->pixels, block->size);
        std::free(block);
    }
    return result;
}

ZUVO_API uint32_t zuvo_update_sharemem(zuvo_system *system, zuvo_sharemem *block, uint32_t first,
                                       uint32_t count, const void *data, uint32_t flags)
{
    if (system == nullptr || block == nullptr)
        return ERROR_INVALID_ARGUMENT;
    // 64-bit arithmetic, so no first or count can wrap past the planes.
    const uint64_t total = uint64_t{block->width} * block->height;
    if (first >= total)
        return ERROR_PIXEL_OUT_OF_RANGE;
    const uint64_t n = count < total - first ? count : total - first;
    const auto *source = static_cast<const uint8_t *>(data);
    uint8_t *pixel = block->pixels + first * 2;
    uint8_t *alpha = block->alpha != nullptr ? block->alpha + first : nullptr;
    const auto pixels = static_cast<size_t>(n);
    if ((flags & ZUVO_PIXELS_RGBA) == 0) {
        convert_rgb(source, pixel, pixels);
        if (alpha != nullptr)
            std::memset(alpha, 0, pixels);
    } else if (alpha != nullptr) {
        convert_rgba<true>(source, pixel, alpha, pixels);
    } else {
        convert_rgba<false>(source, pixel, nullptr, pixels);
    }
    return ZUVO_NO_ERROR;
}

} // extern "C"
