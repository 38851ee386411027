// The registry's tests' fixture: a temporary base folder named by
// ZUVO_BASE_PATH, its files read and written whole, and values of every type.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit.hpp"
#include "leak_check.hpp"
#include "zuvo.h"

namespace zuvo::testing {

inline wirelet_value byte_value(uint8_t v)
{
    wirelet_value value{};
    value.type = WIRELET_TYPE_BYTE;
    value.value.as_byte = v;
    return value;
}

inline wirelet_value short_value(uint16_t v)
{
    wirelet_value value{};
    value.type = WIRELET_TYPE_SHORT;
    value.value.as_short = v;
    return value;
}

// The parameter is signed while the file holds the number unsigned, so long_value(-1) is stored as
// 4294967295.
inline wirelet_value long_value(int32_t v)
{
    wirelet_value value{};
    value.type = WIRELET_TYPE_LONG;
    value.value.as_long = v;
    return value;
}

// The value only points at the text, so the text must outlive it. The length leaves out the
// closing NUL, as an element's does: "hi" gives 2, though its stored line counts 3. A text over
// 65535 bytes would wrap in the 16-bit length.
inline wirelet_value string_value(const char *text)
{
    wirelet_value value{};
    value.type = WIRELET_TYPE_STRING;
    value.value.as_pointer = const_cast<char *>(text);
    value.length = static_cast<uint16_t>(strlen(text));
    return value;
}

inline wirelet_value blob_value(const void *bytes, uint16_t length)
{
    wirelet_value value{};
    value.type = WIRELET_TYPE_BLOB;
    value.value.as_pointer = const_cast<void *>(bytes);
    value.length = length;
    return value;
}

inline std::string entry_bytes(const zuvo_registry_element *element)
{
    // One byte past the length is taken for a string, so a comparison also proves that the element
    // keeps its closing NUL.
    if (element->type == WIRELET_TYPE_STRING)
        return std::string(static_cast<const char *>(element->value.as_pointer),
                           element->length + 1u);
    return std::string(static_cast<const char *>(element->value.as_pointer), element->length);
}

class registry_fixture : public descriptor_leak_check {
protected:
    void SetUp() override
    {
        descriptor_leak_check::SetUp();
        ASSERT_TRUE(m_dir.ok());
        m_base = m_dir.path();
        // The folder is only named here. It comes into being with the first write_file or the
        // first store, so a test that plants files by other means must create it itself.
        m_folder = m_base + "/reg";
        setenv("ZUVO_BASE_PATH", m_base.c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("ZUVO_BASE_PATH");
        descriptor_leak_check::TearDown();
    }

    std::string file_path(const std::string &name) const { return m_folder + "/" + name; }

    // A missing file reads as an empty string, just as an empty file does.
    std::string read_file(const std::string &name) const
    {
        std::ifstream in(file_path(name), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    void write_file(const std::string &name, const std::string &content) const
    {
        // The result is ignored because the folder is usually there already from an earlier call.
        mkdir(m_folder.c_str(), 0777);
        std::ofstream out(file_path(name), std::ios::binary);
        out << content;
    }

    // The names come in the order readdir gives them, so a test expecting several sorts them
    // first. A missing folder gives an empty list.
    std::vector<std::string> folder_entries() const
    {
        std::vector<std::string> names;
        DIR *dir = opendir(m_folder.c_str());
        if (dir == nullptr)
            return names;
        while (dirent *entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
        return names;
    }

    // The keys come in list order, which is the order a store writes their lines in.
    static std::vector<std::string> keys(zuvo_registry *registry)
    {
        std::vector<std::string> result;
        for (wirelet_list_node *node = registry->elements.first; node != nullptr; node = node->next)
            result.push_back(static_cast<zuvo_registry_element *>(node->data)->key);
        return result;
    }

    temp_folder m_dir{"zuvo_registry"};
    std::string m_base;
    std::string m_folder;
};

} // namespace zuvo::testing
