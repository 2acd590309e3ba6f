// Readers on several threads while a driver thread writes request
// properties, adds and removes entries and triggers callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ktPropHandling.h"
#include "tests/proptree/ph_test_support.h"

namespace kt::ph::test {
namespace {

// Length of the run in which the writer and both readers work side by side, so the number of
// writes depends on machine speed.
constexpr auto kDuration = std::chrono::seconds(3);

// Attached to FrameNr below; the user pointer is the atomic counter from the test, so each call
// adds one, and the query on PH_ROOT calls back into the library while a callback is running. Its
// result is discarded.
void countCalls(int32_t, HOBJ, void* user) {
  auto* calls = static_cast<std::atomic<int>*>(user);
  calls->fetch_add(1);
  uint32_t counter = 0;
  queryInt(PH_ROOT, PH_QUERY_CHANGED_COUNTER, &counter);  // back into the library
}

TEST(ConcurrencyTest, TwoReadersAndOneWriterSeeConsistentData) {
  ScopedList requests("ConcurrentRequests");
  const HOBJ request = addSubList(requests.handle(), "Request0");
  const HOBJ frame = addProperty(request, "FrameNr", PH_VT_INT32, PH_CF_READ);
  const HOBJ copy = addProperty(request, "FrameNrCopy", PH_VT_STRING, PH_CF_READ);
  // The text starts as "0" so that std::stoi in the readers has a number before the first write.
  // The owner flag is needed because the property has only PH_CF_READ.
  setS(copy, "0", 0, PH_FLAG_OWNER);

  std::atomic<int> calls{0};
  CompParam user{};
  user.type = PH_PARAM_POINTER;
  user.value.pointerValue = &calls;
  PHCallbackHandle callback = nullptr;
  ASSERT_PH_OK(phCallbackCreate(countCalls, &user, 1, &callback, 1));
  ASSERT_PH_OK(phCallbackAttach(frame, callback, 1));

  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int32_t n = 1; !stop.load(); ++n) {
      // Again the owner flag, because both properties are read-only; n counts up from 1, which the
      // readers rely on.
      EXPECT_PH_OK(setI(frame, n, 0, PH_FLAG_OWNER));
      EXPECT_PH_OK(setS(copy, std::to_string(n).c_str(), 0, PH_FLAG_OWNER));
      // Structure changes as well: an entry that comes and goes.
      const HOBJ extra = addProperty(request, "Transient", PH_VT_INT32);
      EXPECT_PH_OK(phCompDelete(extra, 1));
      writes.fetch_add(1);
    }
  });
  // Each reader checks that what it sees only moves forward or stays the same. A later value
  // smaller than an earlier one would mean a stale or mixed read.
  const auto reader = [&] {
    uint32_t lastCounter = 0;
    int32_t lastFrame = 0;
    while (!stop.load()) {
      uint32_t counter = 0;
      EXPECT_PH_OK(queryInt(request, PH_QUERY_CHANGED_COUNTER, &counter));
      EXPECT_GE(counter, lastCounter);  // counters never go back
      lastCounter = counter;
      int32_t value = 0;
      EXPECT_PH_OK(getI(frame, &value));
      EXPECT_GE(value, lastFrame);
      lastFrame = value;
      const std::string text = getS(copy);
      // std::stoi throws if getS returned its "<failed: ...>" text, so a failed string read also
      // ends the test.
      EXPECT_GE(std::stoi(text), 0);
      HOBJ found = INVALID_ID;
      // The search starts at the outer list and must reach FrameNr inside Request0, while the
      // writer is adding and deleting siblings.
      EXPECT_PH_OK(phCompFind(&found, requests.handle(), "FrameNr", 0, -1, 0));
      EXPECT_EQ(found, frame);
      // The status is ignored because Transient exists only between the writer's addProperty and
      // phCompDelete.
      phCompFind(&found, request, "Transient", 0, 1, 0);  // may or may not exist
    }
  };
  std::thread reader1(reader);
  std::thread reader2(reader);
  std::this_thread::sleep_for(kDuration);  // the run time itself, not a synchronisation
  stop.store(true);
  writer.join();
  reader1.join();
  reader2.join();
  EXPECT_GT(writes.load(), 0);
  // One callback per setI on frame is expected. The joins make the final counts visible, and
  // writes is bumped only after the setI.
  EXPECT_EQ(calls.load(), writes.load());
  EXPECT_PH_OK(phCallbackDelete(callback, 1));
}

}  // namespace
}  // namespace kt::ph::test
