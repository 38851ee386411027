// Pictures: TGA files from the picture folder, decoded to RGBA.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim
{

struct image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // row after row, top row first
};
using image_ptr = std::shared_ptr<const image>;

// Decodes an uncompressed or run-length TGA of true colour (15/16, 24 or 32
// bits), grey (8 bits) or colour-mapped kind. Null for anything malformed.
image_ptr decode_tga(std::span<const uint8_t> bytes);

class picture_source
{
  public:
    virtual ~picture_source() = default;
    // Null when the picture cannot be loaded.
    virtual image_ptr load(std::string_view name) = 0;
};

// Loads names relative to one folder and keeps what it decoded. Absolute
// names and names with a ".." component are refused: a client names a
// picture, not a file anywhere on the machine.
class picture_folder : public picture_source
{
  public:
    explicit picture_folder(std::string folder) : m_folder(std::move(folder)) {}
    image_ptr load(std::string_view name) override;

  private:
    std::string m_folder;
    std::map<std::string, image_ptr, std::less<>> m_cache;
};

bool safe_relative_name(std::string_view name);

} // namespace sim
