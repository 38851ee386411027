// The generated pictures: the names the system asks the display server to
// load, and a file format that the stand-in server reads back as drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "picture_set.hpp"
#include "pictures.hpp"

namespace {

std::set<std::string> generated_names()
{
    std::set<std::string> names;
    for (const pictures::picture &p : pictures::all_pictures())
        names.insert(p.name);
    return names;
}

// The icon= value of every sample's description file.
std::set<std::string> sample_icons()
{
    std::set<std::string> icons;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(ZUVO_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".app")
            continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("icon=", 0) == 0)
                icons.insert(line.substr(5));
    }
    return icons;
}

TEST(Pictures, EveryNameTheSystemAsksForIsDrawn)
{
    std::set<std::string> wanted = {// stock buttons
                                    "ok.tga", "cancel.tga", "exit.tga", "arrow_left.tga",
                                    "arrow_right.tga", "arrow_up.tga", "arrow_down.tga",
                                    "arrow_intro.tga",
                                    // file selector
                                    "folder.tga", "sound.tga", "anyfile.tga",
                                    // manager
                                    "noicon.tga", "shutdown.tga", "turnoff.tga"};
    for (int d = 0; d <= 9; ++d)
        wanted.insert(std::to_string(d) + ".tga");
    std::set<std::string> icons = sample_icons();
    EXPECT_EQ(icons.size(), 7u);
    wanted.insert(icons.begin(), icons.end());

    std::set<std::string> names = generated_names();
    for (const std::string &name : wanted)
        EXPECT_TRUE(names.count(name)) << name;
    EXPECT_EQ(names.size(), pictures::all_pictures().size()) << "two pictures share a name";
}

TEST(Pictures, FilesReadBackAsDrawnWithTransparentBackground)
{
    for (const pictures::picture &p : pictures::all_pictures()) {
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> file = pictures::encode_tga(p.image);
        sim::image_ptr image = sim::decode_tga(file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, p.image.width());
        EXPECT_EQ(image->height, p.image.height());
        // Byte order and row order both survive: pixel for pixel the same.
        EXPECT_EQ(image->rgba, p.image.rgba());
        // A shape on a clear ground: the corner is transparent, something
        // is opaque.
        EXPECT_EQ(image->rgba[3], 0);
        bool opaque = false;
        for (size_t i = 3; i < image->rgba.size(); i += 4)
            opaque = opaque || image->rgba[i] == 255;
        EXPECT_TRUE(opaque);
    }
}

} // namespace
