/*
 * Exercises the host's handles from creation through resizing to disposal, once through the
 * procedure table and once through the free functions. The live-handle count is compared with a
 * value taken at the start, so handles that exist already do not disturb it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "HostHandles.h"

namespace host {
namespace {

TEST(Handles, NewSizeAndResizeKeepTheBytes)
{
    HandleProcs* procs = HostHandleProcs();
    size_t before = LiveHandleCount();
    Handle h = procs->newProc(4);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(*h, nullptr);
    EXPECT_EQ(procs->getSizeProc(h), 4);
    EXPECT_EQ(std::memcmp(*h, "\0\0\0\0", 4), 0);
    std::memcpy(*h, "abcd", 4);

    ASSERT_EQ(procs->setSizeProc(h, 1000), noErr);
    EXPECT_EQ(procs->getSizeProc(h), 1000);
    EXPECT_EQ(std::memcmp(*h, "abcd", 4), 0);
    // The last of the 996 added bytes stands for the growth being zero-filled, as a new handle is.
    EXPECT_EQ((*h)[999], 0);

    ASSERT_EQ(procs->setSizeProc(h, 2), noErr);
    EXPECT_EQ(HandleBytes(h), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(procs->setSizeProc(h, -1), paramErr);

    // Two resizes and a refused one still leave a single handle: h itself stays the same
    // throughout.
    EXPECT_EQ(LiveHandleCount(), before + 1);
    procs->disposeProc(h);
    EXPECT_EQ(LiveHandleCount(), before);
    EXPECT_FALSE(IsLiveHandle(h));
}

TEST(Handles, EmptyNegativeAndForeignHandles)
{
    Handle empty = NewHandle(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(*empty, nullptr);
    EXPECT_EQ(HandleSize(empty), 0);
    DisposeHandle(empty);

    EXPECT_EQ(NewHandle(-5), nullptr);

    // A handle the host never made, or one already disposed of, is refused rather than touched.
    char* bytes = nullptr;
    Handle foreign = &bytes;
    EXPECT_EQ(HandleSize(foreign), 0);
    EXPECT_EQ(SetHandleSize(foreign, 8), paramErr);
    DisposeHandle(foreign);
    DisposeHandle(empty);
    DisposeHandle(nullptr);
    EXPECT_TRUE(HandleBytes(foreign).empty());
}

} // namespace
} // namespace host
