// Drawables, fed by messages or by blocks of memory shared with the server.
#include "internal.hpp"
#include "pixels/pixels.hpp"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

using namespace zuvo::detail;

namespace {

// The largest byte count that is a multiple of both pixel sizes and still
// fits one message together with its header values.
constexpr uint32_t k_chunk_bytes = 65496;

uint32_t pixel_size(uint32_t flags) { return (flags & ZUVO_PIXELS_RGBA) != 0 ? 4 : 3; }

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
    return retry_eintr(
        [&] { return ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0770); });
}

// Opens a new file for the block. /dev/shm is shared by every user, so
// what already lies at the name may be a link planted towards a victim's
// file, or another user's file whose pixels would then be read by them.
// Only a regular file of our own (left by an earlier process with this
// client uid) is removed and the name created afresh; anything else is
// left alone, and the name counts as taken (errno EEXIST). Removing a name
// never touches what a link points to, so even a file swapped in between
// the check and the unlink is safe.
int open_block_file(const char *name)
{
    int fd = create_block_file(name);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    struct stat st {};
    if (::lstat(name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EEXIST;
        return -1;
    }
    if (::unlink(name) != 0)
        return -1;
    return create_block_file(name);
}

// Names tried for one block before it fails: files that another user put
// at the next names are passed over, but not without end.
constexpr uint32_t k_name_tries = 1024;

// Creates the block's file at the next name that is free (or our own),
// using up the record's numbers as it goes, so that no two blocks share a
// file name; name receives it. -1 on failure.
int open_next_block_file(zuvo_system *system, char (&name)[64])
{
    for (uint32_t i = 0; i < k_name_tries; ++i) {
        std::snprintf(name, sizeof name, "/dev/shm/%d_%d", static_cast<int>(system->client_uid),
                      static_cast<int>(system->sharemem_count));
        ++system->sharemem_count;
        int fd = open_block_file(name);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Creates, sizes and maps the block's file. MAP_FAILED on failure.
void *map_block_file(zuvo_system *system, char (&name)[64], uint32_t size)
{
    unique_fd fd(open_next_block_file(system, name));
    if (fd.get() < 0)
        return MAP_FAILED;
    if (retry_eintr([&] { return ::ftruncate(fd.get(), static_cast<off_t>(size)); }) != 0)
        return MAP_FAILED;
    return ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
}

// Sends one part of a drawable update. Its pixels are written from the
// caller's memory rather than copied into the message; what the socket does
// not take at once stays queued pointing at them until the update settles.
int send_pixels(wirelet_connection *connection, uint32_t answer_port, uint32_t widget,
                uint32_t position, uint32_t flags, const uint8_t *bytes, uint32_t length)
{
    static_assert(
        composes<ZUVO_REQUEST_UPDATE_DRAWABLE, widget_uid, wire_long, wire_long, wire_blob>(),
        "the values differ from the protocol's table");
    wirelet_start_message(connection, static_cast<int32_t>(ZUVO_REQUEST_UPDATE_DRAWABLE),
                          static_cast<int32_t>(answer_port));
    write_value(connection, widget_uid{widget});
    write_value(connection, wire_long{position});
    write_value(connection, wire_long{flags});
    // The trace reads the frame back from the send buffer.
    if (debug_tracing()) {
        write_value(connection, wire_blob{bytes, length});
        return wirelet_send(connection);
    }
    return wirelet_send_lent(connection, bytes, length);
}

// However the update ends (its reply, an error, an exit request, an
// asynchronous reply port, a time-out), the caller may free its pixels as
// soon as it returns: whatever is still queued gets its own copy first.
struct settle_on_return {
    zuvo_system *system;
    explicit settle_on_return(zuvo_system *s) : system(s) {}
    ~settle_on_return()
    {
        if (connection_usable(system))
            wirelet_settle_lent(system->connection);
    }
    settle_on_return(const settle_on_return &) = delete;
    settle_on_return &operator=(const settle_on_return &) = delete;
};

} // namespace

extern "C" {

ZUVO_API uint32_t zuvo_new_drawable(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                    uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                    uint32_t flags, uint32_t event_port)
{
    // The long after the size names a shared-memory block; 0 for none.
    return request<ZUVO_REQUEST_NEW_DRAWABLE>(
        system, answer_port, tab_uid{tab}, wire_short{x}, wire_short{y}, wire_short{width},
        wire_short{height}, wire_long{0}, wire_long{flags}, wire_long{event_port});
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
    return request<ZUVO_REQUEST_NEW_DRAWABLE>(
        system, answer_port, tab_uid{tab}, wire_short{x}, wire_short{y}, wire_short{0},
        wire_short{0}, wire_long{block->uid}, wire_long{flags}, wire_long{event_port});
}

ZUVO_API uint32_t zuvo_update_drawable(zuvo_system *system, uint32_t answer_port, uint32_t widget,
                                       int32_t first, uint32_t count, const void *data,
                                       uint32_t flags)
{
    if (ZUVO_UID_CLASS(widget) != ZUVO_UID_WIDGET)
        return ERROR_INVALID_UID;
    if (system == nullptr)
        return ERROR_INVALID_ARGUMENT;
    if (!connection_usable(system))
        return ERROR_CANT_SEND_DATA;
    const uint32_t size = pixel_size(flags);
    const uint32_t chunk = k_chunk_bytes / size;
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t position = static_cast<uint32_t>(first);
    settle_on_return settle(system);
    // Every chunk but the last goes unanswered, so a large update waits for
    // one reply only.
    while (count > chunk) {
        if (send_pixels(system->connection, 0, widget, position, flags, bytes, k_chunk_bytes) != 0)
            return ERROR_CANT_SEND_DATA;
        position += chunk;
        bytes += k_chunk_bytes;
        count -= chunk;
    }
    uint32_t reply_port = reply_port_for(system, answer_port);
    if (reply_port == 0)
        return ERROR_TIMED_OUT;
    int sent =
        send_pixels(system->connection, reply_port, widget, position, flags, bytes, count * size);
    return finish_request(system, answer_port, reply_port, sent);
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
    void *mapping = map_block_file(system, name, size);
    if (mapping == MAP_FAILED)
        return ERROR_CANT_SHARE_MEM;

    uint32_t port = connection_usable(system) ? reply_port_for(system, answer_port) : 0;
    if (port == 0) {
        ::munmap(mapping, size);
        return system->connection == nullptr ? ERROR_CANT_SEND_DATA : ERROR_TIMED_OUT;
    }
    if (send_message<ZUVO_REQUEST_NEW_SHAREMEM>(
            system->connection, port, wire_short{width}, wire_short{height},
            wire_byte{static_cast<uint8_t>(has_alpha ? 1 : 0)}, wire_string{name}) != 0) {
        ::munmap(mapping, size);
        return ERROR_CANT_SEND_DATA;
    }
    uint32_t result = ERROR_ASYNC_RESPONSE;
    if (answer_port == 0) {
        result = await_reply(system, port);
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
        request<ZUVO_REQUEST_DESTROY_SHAREMEM>(system, answer_port, wire_long{block->uid});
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
    const zuvo::pixels::kernel &kernel = zuvo::pixels::active_kernel();
    if ((flags & ZUVO_PIXELS_RGBA) == 0) {
        kernel.rgb(source, pixel, pixels);
        if (alpha != nullptr)
            std::memset(alpha, 0, pixels);
    } else {
        kernel.rgba(source, pixel, alpha, pixels);
    }
    return ZUVO_NO_ERROR;
}

} // extern "C"
