// An allocation that fails inside an OBJ_* function is answered with
// DMR_OUT_OF_MEMORY and the last error "Out of memory"; no exception
// crosses the C boundary, and the caller's outputs stay as they were.
//
// The program replaces the global allocator, which the library's own
// allocations use as well, so that a test can make the next one fail.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "components/object_tree_fixture.h"

namespace {
thread_local int failingAllocations = 0;  // the next n allocations of this thread fail
}  // namespace

void* operator new(std::size_t size) {
  if (failingAllocations > 0) {
    --failingAllocations;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kt_test::ObjectTreeTest;

class Allocation : public ObjectTreeTest {};

TEST_F(Allocation, AFailedAllocationIsOutOfMemoryNeverAnException) {
  int ints[4] = {7, 7, 7, 7};
  int64_t wide[2] = {7, 7};
  double doubles[2] = {7, 7};
  char key[16] = "untouched";
  char* keys[1] = {key};
  HOBJ h = 12345;
  const struct {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"OBJ_GetIArray", [&] { return OBJ_GetIArray(offsets, ints, 4, 0); }},
      {"OBJ_GetI64Array", [&] { return OBJ_GetI64Array(offsets, wide, 2, 0); }},
      {"OBJ_GetFArray", [&] { return OBJ_GetFArray(gain, doubles, 1, 0); }},
      {"OBJ_SetIArray", [&] { return OBJ_SetIArray(offsets, ints, 4, 0); }},
      {"OBJ_SetI64Array", [&] { return OBJ_SetI64Array(frameCount, wide, 1, 0); }},
      {"OBJ_SetFArray", [&] { return OBJ_SetFArray(gain, doubles, 1, 0); }},
      {"OBJ_GetIDictEntries", [&] { return OBJ_GetIDictEntries(mode, keys, sizeof(key), ints, 1); }},
      // A path too long to be kept without allocating.
      {"OBJ_GetHandle", [&] { return OBJ_GetHandle(list, "/Settings//Deep//Leaf", &h); }},
  };
  // Each function once with memory, so that what every call allocates once
  // for good (its row in the call statistics) exists.
  for (const auto& c : cases) ASSERT_EQ(c.call(), 0) << c.what;
  std::fill(ints, ints + 4, 7);
  wide[0] = doubles[0] = 7;
  std::strcpy(key, "untouched");
  h = 12345;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    phSetLastError(-1, "before");
    failingAllocations = 1;
    int status = 0;
    try {
      status = c.call();
    } catch (...) {
      ADD_FAILURE() << "an exception left the function";
    }
    failingAllocations = 0;
    EXPECT_EQ(status, DMR_OUT_OF_MEMORY);
    EXPECT_EQ(kt_test::objLastErrorCode(), DMR_OUT_OF_MEMORY);
    EXPECT_EQ(kt_test::objLastError(), "Out of memory");
  }
  EXPECT_EQ(ints[0], 7);
  EXPECT_EQ(wide[0], 7);
  EXPECT_EQ(doubles[0], 7.0);
  EXPECT_STREQ(key, "untouched");
  EXPECT_EQ(h, INVALID_ID);  // set before the lookup began
  // With memory again, the same calls work and nothing was changed.
  ASSERT_OBJ_OK(OBJ_GetIArray(offsets, ints, 4, 0));
  EXPECT_EQ(ints[3], 4);
  ASSERT_OBJ_OK(OBJ_GetHandle(list, "/Settings//Deep//Leaf", &h));
  EXPECT_EQ(h, leaf);
  // When the component-tree library itself runs out of memory, its own
  // status is handed back unchanged.
  failingAllocations = 1;
  EXPECT_EQ(OBJ_GetHandle(list, "Settings/Inner", &h), PH_CANT_ACCESS_DATA);
  failingAllocations = 0;
  EXPECT_EQ(h, INVALID_ID);
}

}  // namespace
