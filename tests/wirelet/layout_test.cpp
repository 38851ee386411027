// The records' layouts, checked by the compiler for this build's pointer
// size (the ARM build checks the device's), and the header's use from C.
#include "layout.h"

#include <gtest/gtest.h>

TEST(Layout, PointerSizeOfThisBuild)
{
    // The assertions in layout.h ran at compile time; this records which set.
    EXPECT_TRUE(sizeof(void *) == 4 || sizeof(void *) == 8);
    EXPECT_EQ(sizeof(wirelet_connection), sizeof(void *) == 4 ? 108u : 176u);
}
