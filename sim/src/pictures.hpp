// Pictures: TGA files from the picture folder, decoded to RGBA.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace sim {

struct image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // row after row, top row first
};
using image_ptr = std::shared_ptr<const image>;

// The largest picture decoded, in pixels: the largest screen's. Pictures are
// icons and backgrounds; this bounds one at 64 MiB of pixels.
inline constexpr size_t k_max_picture_pixels = 4096u * 4096u;

// Decodes an uncompressed or run-length TGA of true colour (15/16, 24 or 32
// bits), grey (8 bits) or colour-mapped kind. Null for anything malformed.
image_ptr decode_tga(std::span<const uint8_t> bytes);

class picture_source {
public:
    virtual ~picture_source() = default;
    // Null when the picture cannot be loaded.
    virtual image_ptr load(std::string_view name) = 0;
};

// Loads names relative to one folder and keeps what it decoded. Absolute
// names and names with a ".." component are refused: a client names a
// picture, not a file anywhere on the machine.
//
// Decoded pictures are kept by the file they came from (device, inode, size
// and change time), so any number of names for one file cost one picture,
// and at most k_max_cache_entries pictures or k_max_cache_bytes of pixels
// are kept, the least recently used going first.
class picture_folder : public picture_source {
public:
    static constexpr size_t k_max_cache_entries = 256;
    static constexpr size_t k_max_cache_bytes = 64u << 20;

    explicit picture_folder(std::string folder) : m_folder(std::move(folder)) {}
    image_ptr load(std::string_view name) override;
    size_t cached_pictures() const { return m_cache.size(); }
    size_t cached_bytes() const { return m_cache_bytes; }

private:
    using file_key = std::tuple<dev_t, ino_t, off_t, time_t, long>;
    struct entry {
        image_ptr image;
        std::list<file_key>::iterator place;
    };
    void remember(const file_key &key, const image_ptr &image);

    std::string m_folder;
    std::map<file_key, entry> m_cache;
    std::list<file_key> m_order; // least recently used first
    size_t m_cache_bytes = 0;
};

bool safe_relative_name(std::string_view name);

} // namespace sim
