// Component objects used from several threads: change callbacks run on the
// thread that made the change while the application thread reads, and
// callbacks are detached and deleted while another thread keeps changing
// the component.
#include <atomic>
#include <thread>
#include <vector>

#include "components/object_tree_fixture.h"

namespace {

using kt_test::ObjectTreeTest;

struct Observed {
  std::atomic<int> calls{0};
  std::atomic<int> foreignThreadCalls{0};
  std::atomic<int> lastSeen{0};
  std::thread::id reader;
  HOBJ watched = INVALID_ID;
};

void observe(int32_t, HOBJ hObj, void* pUserParam) {
  Observed* o = static_cast<Observed*>(pUserParam);
  if (std::this_thread::get_id() != o->reader) o->foreignThreadCalls.fetch_add(1);
  int value = 0;
  // The callback reads the component back, as applications do.
  if (OBJ_GetI(hObj, &value, 0) == 0) o->lastSeen.store(value);
  o->calls.fetch_add(1);
}

class Threads : public ObjectTreeTest {
 protected:
  static constexpr int kChanges = 2000;
  Observed observed;
  CallbackHandle callback = nullptr;

  void SetUp() override {
    ObjectTreeTest::SetUp();
    observed.reader = std::this_thread::get_id();
    observed.watched = exposure;
    ASSERT_OBJ_OK(OBJ_CreateCallback(ctChanged, observe, &observed, &callback));
    ASSERT_OBJ_OK(OBJ_AttachCallback(exposure, callback));
  }
  void TearDown() override {
    if (callback != nullptr) OBJ_DeleteCallback(callback);
    ObjectTreeTest::TearDown();
  }

  // A worker that changes the exposure kChanges times, to 2001, 2002, ...;
  // with a gate it stops after half of them until the gate opens.
  std::thread changer(std::atomic<int>* done, const std::atomic<bool>* gate = nullptr) {
    return std::thread([this, done, gate] {
      for (int i = 1; i <= kChanges; ++i) {
        if (OBJ_SetI(exposure, 2000 + i, 0) != 0) break;
        done->store(i);
        if (gate != nullptr && i == kChanges / 2) {
          while (!gate->load()) std::this_thread::yield();
        }
      }
    });
  }
};

TEST_F(Threads, CallbacksRunOnTheChangingThreadWhileTheApplicationReads) {
  std::atomic<int> done{0};
  std::thread worker = changer(&done);
  int lastValue = 0;
  unsigned int lastCounter = 0;
  while (done.load() < kChanges) {
    int value = 0;
    unsigned int counter = 0;
    ASSERT_OBJ_OK(OBJ_GetChangedCounter(exposure, &counter));
    ASSERT_OBJ_OK(OBJ_GetI(exposure, &value, 0));
    // Values only grow, and the counter never moves back.
    EXPECT_GE(value, lastValue);
    EXPECT_GE(counter, lastCounter);
    lastValue = value;
    lastCounter = counter;
  }
  worker.join();
  EXPECT_EQ(observed.calls.load(), kChanges);
  EXPECT_EQ(observed.foreignThreadCalls.load(), kChanges);
  EXPECT_EQ(observed.lastSeen.load(), 2000 + kChanges);
}

// Callbacks finish before the change that fired them returns, so once the
// worker has made half of its changes, half of the calls are over.
TEST_F(Threads, NoCallAfterDetachingBetweenTwoChangesOfAnotherThread) {
  std::atomic<int> done{0};
  std::atomic<bool> gate{false};
  std::thread worker = changer(&done, &gate);
  while (done.load() < kChanges / 2) std::this_thread::yield();
  ASSERT_OBJ_OK(OBJ_DetachCallback(exposure, callback));
  gate.store(true);
  worker.join();
  EXPECT_EQ(done.load(), kChanges);
  EXPECT_EQ(observed.calls.load(), kChanges / 2);
}

TEST_F(Threads, NoCallAfterDeletingBetweenTwoChangesOfAnotherThread) {
  std::atomic<int> done{0};
  std::atomic<bool> gate{false};
  std::thread worker = changer(&done, &gate);
  while (done.load() < kChanges / 2) std::this_thread::yield();
  ASSERT_OBJ_OK(OBJ_DeleteCallback(callback));
  const CallbackHandle deleted = callback;
  callback = nullptr;
  gate.store(true);
  worker.join();
  EXPECT_EQ(observed.calls.load(), kChanges / 2);
  EXPECT_NE(OBJ_AttachCallback(exposure, deleted), 0);
}

// Detaching and deleting while calls are running on the other thread: no
// crash, no race, and nothing after the worker is done.
TEST_F(Threads, DetachAndDeleteWhileCallsAreRunning) {
  std::atomic<int> done{0};
  std::thread worker = changer(&done);
  while (observed.calls.load() < 10 && done.load() < kChanges) std::this_thread::yield();
  EXPECT_OBJ_OK(OBJ_DetachCallback(exposure, callback));
  EXPECT_OBJ_OK(OBJ_AttachCallback(exposure, callback));
  EXPECT_OBJ_OK(OBJ_DeleteCallback(callback));
  callback = nullptr;
  // The user parameter stays valid until the worker's changes are over.
  worker.join();
  const int final = observed.calls.load();
  EXPECT_LE(final, kChanges);
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 50, 0));
  EXPECT_EQ(observed.calls.load(), final);
}

}  // namespace
