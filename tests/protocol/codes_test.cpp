// The codes' header on its own, in C11 (codes_alone.c) and here in C++, and
// its constants against its lists: every code the header defines is in a
// list, so that the names printed and the table's order cannot miss one.
#include "zuvo_codes.h"

#include <cstddef>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zuvo_protocol/code_names.hpp"

extern "C" {
extern const uint32_t zuvo_codes_listed_in_c[];
extern const size_t zuvo_codes_count_in_c;
}

namespace {

#define ZUVO_NAME_OF_(name) #name,
const std::set<std::string> k_listed = {ZUVO_EVENT_CODES(ZUVO_NAME_OF_) ZUVO_RESULT_CODES(
    ZUVO_NAME_OF_) ZUVO_REQUEST_CODES(ZUVO_NAME_OF_)};
#undef ZUVO_NAME_OF_

TEST(Codes, CSeesTheSameCodesAsCxx)
{
    std::vector<zuvo::names::code_name> all;
    all.insert(all.end(), std::begin(zuvo::names::k_events), std::end(zuvo::names::k_events));
    all.insert(all.end(), std::begin(zuvo::names::k_results), std::end(zuvo::names::k_results));
    all.insert(all.end(), std::begin(zuvo::names::k_request_codes),
               std::end(zuvo::names::k_request_codes));
    ASSERT_EQ(zuvo_codes_count_in_c, all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        EXPECT_EQ(zuvo_codes_listed_in_c[i], all[i].code);
    }
}

// A constant defined beside the lists but missing from them would have no
// name when printed and no place in the table's order.
TEST(Codes, EveryCodeTheHeaderDefinesIsListed)
{
    std::ifstream in(ZUVO_CODES_HEADER);
    ASSERT_TRUE(in) << ZUVO_CODES_HEADER;
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    const std::regex code_define(
        R"(#define ((ZUVO_SR|ZUVO_REQUEST|ZUVO_ERROR|ERROR)_\w+|ZUVO_NO_ERROR) 0x)");
    std::set<std::string> defined;
    for (std::sregex_iterator it(header.begin(), header.end(), code_define), end; it != end; ++it)
        defined.insert((*it)[1]);
    EXPECT_EQ(defined, k_listed);
}

} // namespace
