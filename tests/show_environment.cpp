// Every test process starts as the show does: reset, with its buffers held,
// so tests of single routines find the buffers those routines work on.
#include <gtest/gtest.h>

#include "show/show.h"

namespace {
class FreshShow : public ::testing::Environment {
public:
    void SetUp() override { show_reset(); }
    void TearDown() override { release_buffers(); }
};

[[maybe_unused]] ::testing::Environment* const fresh_show = ::testing::AddGlobalTestEnvironment(new FreshShow);
}  // namespace
