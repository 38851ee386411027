#include "pictures.hpp"

#include "common/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace sim {
namespace {

struct reader {
    std::span<const uint8_t> bytes;
    size_t pos = 0;
    bool take(size_t n, const uint8_t *&out)
    {
        if (bytes.size() - pos < n)
            return false;
        out = bytes.data() + pos;
        pos += n;
        return true;
    }
};

// One stored pixel of depth bits to RGBA. alpha_bit: a 16-bit pixel's top
// bit is its alpha (set: opaque), as the header says when it counts one
// alpha bit; otherwise that bit means nothing and the pixel is opaque.
void to_rgba(const uint8_t *p, int depth, bool grey, bool alpha_bit, uint8_t *out)
{
    if (grey) {
        out[0] = out[1] = out[2] = p[0];
        out[3] = depth == 16 ? p[1] : 255;
        return;
    }
    switch (depth) {
    case 15:
    case 16: {
        unsigned v = p[0] | (p[1] << 8);
        out[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
        out[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
        out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
        out[3] = depth == 16 && alpha_bit && (v & 0x8000) == 0 ? 0 : 255;
        break;
    }
    case 24:
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = 255;
        break;
    default: // 32
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = p[3];
        break;
    }
}

} // namespace

image_ptr decode_tga(std::span<const uint8_t> bytes)
{
    reader in{bytes};
    const uint8_t *h;
    if (!in.take(18, h))
        return nullptr;
    unsigned id_length = h[0], map_type = h[1], type = h[2];
    unsigned map_first = h[3] | (h[4] << 8), map_length = h[5] | (h[6] << 8), map_depth = h[7];
    int width = h[12] | (h[13] << 8), height = h[14] | (h[15] << 8);
    int depth = h[16];
    bool top_first = (h[17] & 0x20) != 0;
    bool right_first = (h[17] & 0x10) != 0;
    bool alpha_bit = (h[17] & 0x0F) == 1;
    // Rows stored interleaved (every second or fourth row first) are an old
    // form no tool writes any more; drawn as if plain they come out
    // scrambled, so they are refused.
    if ((h[17] & 0xC0) != 0)
        return nullptr;
    bool rle = type >= 9;
    unsigned base = rle ? type - 8 : type;
    if (width == 0 || height == 0 || (base != 1 && base != 2 && base != 3))
        return nullptr;
    // The header's size is checked before anything is allocated for it: an
    // 18-byte file may claim 65535 x 65535 pixels.
    const size_t count = size_t(width) * height;
    if (count > k_max_picture_pixels)
        return nullptr;
    const uint8_t *skip;
    if (!in.take(id_length, skip))
        return nullptr;

    // Colour map: decoded once, indexes then pick from it. Entries of 8 bits
    // are grey levels. A true-colour or grey image may carry a map too,
    // which it does not use: it is passed over by its size, whatever its
    // entries.
    std::vector<uint8_t> palette;
    if (map_type == 1) {
        size_t entry = (map_depth + 7) / 8;
        const uint8_t *map;
        if (!in.take(entry * map_length, map))
            return nullptr;
        if (base == 1) {
            if (map_depth != 8 && map_depth != 15 && map_depth != 16 && map_depth != 24 &&
                map_depth != 32)
                return nullptr;
            palette.resize(size_t(map_first + map_length) * 4);
            for (unsigned i = 0; i < map_length; ++i)
                to_rgba(map + i * entry, map_depth, map_depth == 8, alpha_bit,
                        &palette[(map_first + i) * 4]);
        }
    } else if (map_type != 0) {
        return nullptr;
    }
    bool grey = base == 3;
    if (base == 1 && (map_type != 1 || (depth != 8 && depth != 16)))
        return nullptr;
    if (base == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return nullptr;
    if (base == 3 && depth != 8 && depth != 16)
        return nullptr;
    size_t stored = (depth + 7) / 8;
    // Nor can the data be shorter than the pixels it must hold: a plain
    // image stores every pixel, a run-length packet gives at most 128 pixels
    // for at least two bytes.
    const size_t rest = bytes.size() - in.pos;
    if (rle ? count > rest / 2 * 128 + 128 : count > rest / stored)
        return nullptr;

    auto decoded = std::make_shared<image>();
    decoded->width = width;
    decoded->height = height;
    std::vector<uint8_t> linear(count * 4);
    auto put = [&](size_t i, const uint8_t *p) -> bool {
        if (base == 1) {
            unsigned index = stored == 1 ? p[0] : (p[0] | (p[1] << 8));
            if (size_t(index) * 4 + 4 > palette.size())
                return false;
            std::memcpy(&linear[i * 4], &palette[index * 4], 4);
            return true;
        }
        to_rgba(p, depth, grey, alpha_bit, &linear[i * 4]);
        return true;
    };
    size_t i = 0;
    while (i < count) {
        const uint8_t *p;
        if (!rle) {
            if (!in.take(stored, p) || !put(i, p))
                return nullptr;
            ++i;
            continue;
        }
        const uint8_t *head;
        if (!in.take(1, head))
            return nullptr;
        size_t run = (head[0] & 0x7F) + 1;
        if (run > count - i)
            return nullptr;
        if (head[0] & 0x80) {
            if (!in.take(stored, p))
                return nullptr;
            for (size_t k = 0; k < run; ++k)
                if (!put(i + k, p))
                    return nullptr;
        } else {
            for (size_t k = 0; k < run; ++k)
                if (!in.take(stored, p) || !put(i + k, p))
                    return nullptr;
        }
        i += run;
    }

    // Stored order to top row first, left to right.
    decoded->rgba.resize(count * 4);
    for (int row = 0; row < height; ++row) {
        int src_row = top_first ? row : height - 1 - row;
        for (int col = 0; col < width; ++col) {
            int src_col = right_first ? width - 1 - col : col;
            std::memcpy(&decoded->rgba[(size_t(row) * width + col) * 4],
                        &linear[(size_t(src_row) * width + src_col) * 4], 4);
        }
    }
    return decoded;
}

bool safe_relative_name(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

image_ptr picture_folder::load(std::string_view name)
{
    if (m_folder.empty() || !safe_relative_name(name))
        return nullptr;
    std::string path = m_folder + "/" + std::string(name);
    // Non-blocking, so that a FIFO in the folder cannot stop the server; only
    // regular files are pictures.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    image_ptr image;
    // Pictures on a device are small; anything beyond 64 MiB is no picture.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (64 << 20)) {
        // Keyed by the file, not by its name: "./a.tga", "a.tga" and a link
        // to it are one picture, kept once. A changed file is a new key.
        const file_key key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        if (auto it = m_cache.find(key); it != m_cache.end()) {
            m_order.splice(m_order.end(), m_order, it->second.place);
            image = it->second.image;
        } else {
            std::vector<uint8_t> bytes(size_t(st.st_size));
            size_t got = 0;
            while (got < bytes.size()) {
                ssize_t n = common::read_some(fd, bytes.data() + got, bytes.size() - got);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            if (got == bytes.size())
                image = decode_tga(bytes);
            // Failures are not cached: a developer may drop the file in and
            // retry.
            if (image)
                remember(key, image);
        }
    }
    ::close(fd);
    return image;
}

void picture_folder::remember(const file_key &key, const image_ptr &image)
{
    const size_t bytes = image->rgba.size();
    if (bytes > k_max_cache_bytes)
        return; // shown, but not kept
    // The least recently used pictures go first. A picture still shown
    // stays alive through its widgets; only the cache lets go of it.
    while (!m_order.empty() &&
           (m_cache.size() >= k_max_cache_entries || m_cache_bytes + bytes > k_max_cache_bytes)) {
        auto oldest = m_cache.find(m_order.front());
        m_cache_bytes -= oldest->second.image->rgba.size();
        m_cache.erase(oldest);
        m_order.pop_front();
    }
    m_order.push_back(key);
    m_cache.emplace(key, entry{image, std::prev(m_order.end())});
    m_cache_bytes += bytes;
}

} // namespace sim
