// A GoogleTest fixture that fails a test which leaves a descriptor open:
// derive a suite's fixture from it (or use it as the fixture itself).
#pragma once

#include <gtest/gtest.h>

#include "kit.hpp"

namespace zuvo::testing {

// The count is taken when the fixture is made, and again in SetUp, so that
// a suite whose own SetUp does not call this one is checked all the same.
class descriptor_leak_check : public ::testing::Test {
protected:
    descriptor_leak_check() : m_before(open_descriptors()) {}
    void SetUp() override { m_before = open_descriptors(); }
    void TearDown() override
    {
        int after = open_descriptors();
        EXPECT_LE(after, m_before) << "the test left " << after - m_before << " descriptor(s) open";
    }

private:
    int m_before;
};

} // namespace zuvo::testing
