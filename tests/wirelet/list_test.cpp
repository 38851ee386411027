#include <gtest/gtest.h>
#include "wirelet.h"
TEST(List, Init) { wirelet_list l; EXPECT_EQ(wirelet_list_init(&l, nullptr, nullptr), &l); EXPECT_EQ(l.first, nullptr); }
