/*
 * Tests the synchronisation objects: recursive mutexes, both private and named, counting
 * semaphores, a recursive critical section and a reader/writer lock that prefers waiting writers.
 * Most checks put the contending side on a short-lived second thread through onOtherThread, and
 * because that thread ends as soon as its lambda returns, a mutex locked there becomes abandoned.
 * Named objects get their names from uniqueName, so separate tests and runs never meet on the same
 * object. The cross-process tests send text commands to the KT_SYNC_CHILD helper through
 * ChildProcess::call, with names in hex. The child answers a lock with its numeric result, and the
 * expectations here pair "1" with the signalled result and "2" with the failed one.
 */
#include "logging/sync_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/kernel_objects.h"
#include "platform/process_info.h"

namespace {

using kt::CMutex;
using kt::CSemaphore;
using kt::CSingleWriteMultipleReadAccess;
using kt::kInfinite;
using kt::kLockAbandoned;
using kt::kLockFailed;
using kt::kLockSignalled;
using kt::test::ChildProcess;
using kt::test::toHex;

// Names unique to this process and call, so that parallel test runs never
// share an object by accident.
std::string uniqueName(const std::string& tag) {
  // Atomic, so two threads calling at the same time still get different numbers.
  static std::atomic<int> counter{0};
  // The process id keeps parallel processes apart and the counter keeps calls within one process
  // apart, giving names such as "kt sync test/<pid>/0/mutex".
  return "kt sync test/" + std::to_string(kt::platform::processId()) + "/" + std::to_string(counter++) + "/" + tag;
}

// Runs fn on a fresh thread and waits for its result, so the call is synchronous for the caller.
// The thread ends right after fn returns, so any mutex it still owns is abandoned at that point.
template <class F>
auto onOtherThread(F fn) {
  // std::launch::async forces a new thread. The default policy could run fn lazily on the calling
  // thread, and then the lock would be re-entered by its owner instead of being contended.
  return std::async(std::launch::async, fn).get();
}

// Waits until the predicate holds; false after ten seconds, so a broken lock
// fails the test instead of hanging it.
bool eventually(const std::function<bool()>& pred) {
  // A steady clock, so a change of wall-clock time cannot stretch or shorten the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    // The predicate is checked before the deadline, so a predicate that already holds succeeds
    // even after the deadline.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Yields instead of sleeping, which keeps the time until the state is seen short.
    std::this_thread::yield();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Mutex semantics, for private and for named mutexes alike.

class MutexSemantics : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the kind: true gives a fresh unique name, false gives an empty name, which
  // name() turns into a private mutex.
  void SetUp() override { name_ = GetParam() ? uniqueName("mutex") : std::string(); }
  // A null name is how CMutex is asked for a private, unnamed object.
  const char* name() const { return name_.empty() ? nullptr : name_.c_str(); }

 private:
  std::string name_;
};

TEST_P(MutexSemantics, HeldByAnotherThreadTimesOutAndIsFreeAfterUnlock) {
  CMutex m(false, name());
  ASSERT_NE(m.handle(), nullptr);
  ASSERT_EQ(m.lock(kInfinite), kLockSignalled);
  // Both a zero timeout and a short timed wait must fail while this thread holds the mutex.
  EXPECT_EQ(onOtherThread([&] { return m.lock(0); }), kLockFailed);
  EXPECT_EQ(onOtherThread([&] { return m.lock(30); }), kLockFailed);
  EXPECT_TRUE(m.unlock());
  // After the unlock here, another thread takes the mutex at once and releases it again, so it is
  // left free.
  EXPECT_TRUE(onOtherThread([&] { return m.lock(0) == kLockSignalled && m.unlock(); }));
}

TEST_P(MutexSemantics, OwnerLocksAgainAndMustUnlockAsOften) {
  CMutex m(false, name());
  constexpr int kDepth = 3;
  // The same thread locks three times with a zero timeout, and each lock must succeed without
  // waiting.
  for (int i = 0; i < kDepth; ++i) ASSERT_EQ(m.lock(0), kLockSignalled) << "hold " << i;
  for (int i = 0; i < kDepth; ++i) {
    // Before each of the three unlocks, another thread is still shut out. So after 1 and 2 unlocks
    // of a depth of 3 the mutex stays held.
    EXPECT_EQ(onOtherThread([&] { return m.lock(0); }), kLockFailed) << "after " << i << " unlocks";
    EXPECT_TRUE(m.unlock());
  }
  // The fourth unlock has no hold left to end and must report failure.
  EXPECT_FALSE(m.unlock()) << "one unlock more than locks";
  EXPECT_TRUE(onOtherThread([&] { return m.lock(0) == kLockSignalled && m.unlock(); }));
}

TEST_P(MutexSemantics, OnlyTheOwnerReleases) {
  CMutex m(false, name());
  // Unlocking a mutex nobody holds fails rather than changing state.
  EXPECT_FALSE(m.unlock()) << "nobody holds it";
  ASSERT_EQ(m.lock(kInfinite), kLockSignalled);
  // A thread that does not own the mutex cannot release it.
  EXPECT_FALSE(onOtherThread([&] { return m.unlock(); }));
  EXPECT_EQ(onOtherThread([&] { return m.lock(0); }), kLockFailed) << "the failed release changed the owner";
  EXPECT_TRUE(m.unlock());
}

TEST_P(MutexSemantics, ThreadEndingWhileOwningAbandonsIt) {
  CMutex m(false, name());
  // The locking thread ends right after this call while still owning the mutex.
  ASSERT_EQ(onOtherThread([&] { return m.lock(kInfinite); }), kLockSignalled);
  // The first lock after the owner's death succeeds but reports the abandonment, and this thread
  // now owns the mutex.
  EXPECT_EQ(m.lock(0), kLockAbandoned);
  // A second lock by the new owner is a plain recursive entry, so two unlocks follow.
  EXPECT_EQ(m.lock(0), kLockSignalled) << "the new owner holds it recursively";
  EXPECT_TRUE(m.unlock());
  EXPECT_TRUE(m.unlock());
  EXPECT_EQ(onOtherThread([&] {
              const int32_t r = m.lock(0);
              m.unlock();
              return r;
            }),
            kLockSignalled)
      << "abandonment is reported once";
}

// The thread that locked it has already ended when the object is destroyed.
TEST_P(MutexSemantics, ClosingAfterTheOwningThreadEndedLeavesNothingBehind) {
  auto m = std::make_unique<CMutex>(false, name());
  ASSERT_EQ(onOtherThread([&] { return m->lock(kInfinite); }), kLockSignalled);
  // Destroying the only CMutex closes its handle, although the dead thread's lock was never
  // released.
  m.reset();
  // A private mutex has no name to look up again, so only the named kind continues.
  if (name() == nullptr) return;
  EXPECT_FALSE(kt::namedMutexExists(name())) << "no live holder keeps the name";
  CMutex again(false, name());
  // Signalled rather than abandoned shows that the old abandoned state did not survive under the
  // name.
  EXPECT_EQ(again.lock(0), kLockSignalled) << "a new object, not the abandoned one";
  EXPECT_TRUE(again.unlock());
}

TEST_P(MutexSemantics, InitialOwnerHoldsItFromCreation) {
  CMutex m(true, name());
  // Created with initialOwner true, the constructing thread owns it: another thread fails, and
  // exactly one unlock is needed.
  EXPECT_EQ(onOtherThread([&] { return m.lock(0); }), kLockFailed);
  EXPECT_TRUE(m.unlock());
  EXPECT_FALSE(m.unlock());
}

// Each test of the suite runs twice, with the names Private and Named in the test list.
INSTANTIATE_TEST_SUITE_P(Kinds, MutexSemantics, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Named" : "Private"; });

TEST(NamedMutex, HandlesOfOneNameShareOneOwnership) {
  const std::string name = uniqueName("shared");
  CMutex a(false, name.c_str());
  // Both handles refer to one object, so ownership is shared across them.
  CMutex b(true, name.c_str());  // exists already: initialOwner has no effect
  // Another thread can take the mutex through b, which proves that b's initialOwner flag did not
  // make this thread the owner.
  EXPECT_EQ(onOtherThread([&] { return b.lock(0) == kLockSignalled && b.unlock(); }), true);
  ASSERT_EQ(a.lock(0), kLockSignalled);
  // Ownership belongs to the thread, not the handle, so locking through b is a recursive entry.
  EXPECT_EQ(b.lock(0), kLockSignalled) << "the owner enters through the other handle";
  EXPECT_EQ(onOtherThread([&] { return a.lock(0); }), kLockFailed);
  EXPECT_TRUE(b.unlock());
  // The hold count is now 2. One unlock through b leaves one hold, and other threads stay shut
  // out.
  EXPECT_EQ(onOtherThread([&] { return b.lock(0); }), kLockFailed);
  EXPECT_TRUE(a.unlock());
  // After the second unlock, the other thread's lock through b and its unlock through a show that
  // both handles see the same free object.
  EXPECT_TRUE(onOtherThread([&] { return b.lock(0) == kLockSignalled && a.unlock(); }));
}

TEST(NamedMutex, ExistsWhileAnyHandleIsOpen) {
  const std::string name = uniqueName("exists");
  // Checked before any handle exists, so the expectations below start from a name nobody uses.
  EXPECT_FALSE(kt::namedMutexExists(name.c_str()));
  {
    // Opens a semaphore under the same name; the check inside this block shows that the query
    // looks only for mutexes.
    CSemaphore sameNameOtherKind(1, 1, name.c_str());
    EXPECT_FALSE(kt::namedMutexExists(name.c_str())) << "a semaphore is no mutex";
  }
  auto first = std::make_unique<CMutex>(false, name.c_str());
  EXPECT_TRUE(kt::namedMutexExists(name.c_str())) << "open, not locked";
  auto second = std::make_unique<CMutex>(false, name.c_str());
  // Closing one of two handles keeps the name alive.
  first.reset();
  EXPECT_TRUE(kt::namedMutexExists(name.c_str()));
  second.reset();
  EXPECT_FALSE(kt::namedMutexExists(name.c_str()));
  // A null pointer and an empty text are both reported as absent.
  EXPECT_FALSE(kt::namedMutexExists(nullptr));
  EXPECT_FALSE(kt::namedMutexExists(""));
}

// The mutex is locked twice and never unlocked before the block closes its only handle.
TEST(NamedMutex, ClosingTheLastHandleEndsTheCallersOwnership) {
  const std::string name = uniqueName("close owned");
  {
    CMutex m(false, name.c_str());
    ASSERT_EQ(m.lock(kInfinite), kLockSignalled);
    ASSERT_EQ(m.lock(kInfinite), kLockSignalled);
  }
  // A new handle under the name must be free for another thread, so closing the last handle
  // dropped both holds.
  CMutex again(false, name.c_str());
  EXPECT_EQ(onOtherThread([&] {
              const int32_t r = again.lock(0);
              again.unlock();
              return r;
            }),
            kLockSignalled);
}

// A fork copies this process with the calling thread, so this checks that the copy is not treated
// as the owner.
TEST(NamedMutex, ForkedChildDoesNotInheritOwnership) {
  const std::string name = uniqueName("fork");
  CMutex m(false, name.c_str());
  ASSERT_EQ(m.lock(kInfinite), kLockSignalled);
  // The copy of this thread in the child must neither enter the mutex again
  // nor release it.
  EXPECT_EQ(kt::test::runInForkedChild([&] {
              // Exit code 0 means the child's lock failed and its unlock also failed.
              const int32_t r = m.lock(0);
              // A lock that did not fail gives 10 plus its result code; an unlock that succeeded
              // gives 20.
              return r != kLockFailed ? 10 + r : m.unlock() ? 20 : 0;
            }),
            0);
  // Still failing for another thread here shows that nothing the child did released the parent's
  // hold.
  EXPECT_EQ(onOtherThread([&] { return m.lock(0); }), kLockFailed) << "still owned here";
  EXPECT_TRUE(m.unlock());
}

TEST(NamedMutex, DistinctNamesAreDistinctObjects) {
  const std::string name = uniqueName("distinct");
  CMutex a(false, name.c_str());
  // The added "2" is the only difference, and it must be enough to make a separate object.
  CMutex b(false, (name + "2").c_str());
  ASSERT_EQ(a.lock(0), kLockSignalled);
  EXPECT_TRUE(onOtherThread([&] { return b.lock(0) == kLockSignalled && b.unlock(); }));
  EXPECT_TRUE(a.unlock());
}

// ---------------------------------------------------------------------------
// Semaphores.

struct ReleaseCase {
  // Count the semaphore is created with.
  int32_t initial;
  // Largest count the semaphore may reach.
  int32_t maximum;
  // Units passed to unlock; zero and negative values are cases too.
  int32_t release;
  // Whether unlock must report success.
  bool ok;
  int32_t previous;    // when ok
  int32_t countAfter;  // units that can be taken afterwards
};

// The parameter chooses a named semaphore (true) or a private one (false), as in MutexSemantics.
class SemaphoreRelease : public ::testing::TestWithParam<bool> {};

TEST_P(SemaphoreRelease, ReportsPreviousCountAndRefusesToPassTheMaximum) {
  // Traces: {0,3,1} goes from 0 to 1 and reports previous 0. {2,3,2} would reach 4 > 3, so it is
  // refused and the count stays 2. Releases of 0 and of -1 are refused. The last case reaches the
  // largest int32_t, and its countAfter of -1 skips counting down.
  static const ReleaseCase kCases[] = {
      {0, 3, 1, true, 0, 1},  {2, 3, 1, true, 2, 3},  {3, 3, 1, false, 0, 3},
      {2, 3, 2, false, 0, 2}, {0, 5, 5, true, 0, 5},  {1, 1, 0, false, 0, 1},
      {0, 1, -1, false, 0, 0}, {0, 0x7FFFFFFF, 0x7FFFFFFF, true, 0, -1},
  };
  for (const ReleaseCase& c : kCases) {
    SCOPED_TRACE("initial " + std::to_string(c.initial) + ", maximum " + std::to_string(c.maximum) + ", release " +
                 std::to_string(c.release));
    // A fresh name for each case, so no case opens a semaphore left over from the one before.
    const std::string name = GetParam() ? uniqueName("sem") : std::string();
    CSemaphore s(c.initial, c.maximum, name.empty() ? nullptr : name.c_str());
    ASSERT_NE(s.handle(), nullptr);
    // A value no successful release would write, to detect writes on failure.
    int32_t previous = -12345;
    EXPECT_EQ(s.unlock(c.release, &previous), c.ok);
    EXPECT_EQ(previous, c.ok ? c.previous : -12345) << "written only on success";
    if (c.countAfter < 0) continue;  // too many units to count down
    // Takes exactly countAfter units with zero timeouts; the next lock must then fail, which pins
    // down the count exactly.
    for (int32_t i = 0; i < c.countAfter; ++i) ASSERT_EQ(s.lock(0), kLockSignalled) << "unit " << i;
    EXPECT_EQ(s.lock(0), kLockFailed) << "more units than expected";
  }
}

TEST_P(SemaphoreRelease, PreviousCountMayBeOmitted) {
  const std::string name = GetParam() ? uniqueName("sem") : std::string();
  CSemaphore s(0, 2, name.empty() ? nullptr : name.c_str());
  // A null out-pointer is allowed, and the release to the maximum of 2 still succeeds.
  EXPECT_TRUE(s.unlock(2, nullptr));
  int32_t previous = -1;
  // At the maximum, one more unit is refused.
  EXPECT_FALSE(s.unlock(1, &previous));
  EXPECT_EQ(s.lock(0), kLockSignalled);
  // One unit taken, so one release fits, and it reports the count of 1 it started from.
  EXPECT_TRUE(s.unlock(1, &previous));
  EXPECT_EQ(previous, 1);
}

TEST_P(SemaphoreRelease, WaiterWakesOnReleaseAndTimesOutOtherwise) {
  const std::string name = GetParam() ? uniqueName("sem") : std::string();
  CSemaphore s(0, 10, name.empty() ? nullptr : name.c_str());
  EXPECT_EQ(s.lock(0), kLockFailed);
  // A timed wait on a zero count returns failure once the time is up.
  EXPECT_EQ(s.lock(20), kLockFailed);
  // The waiter may block before or after the release below; either way it must end up with the
  // unit.
  auto waiter = std::async(std::launch::async, [&] { return s.lock(kInfinite); });
  int32_t previous = -1;
  ASSERT_TRUE(s.unlock(1, &previous));
  EXPECT_EQ(waiter.get(), kLockSignalled);
  EXPECT_EQ(s.lock(0), kLockFailed) << "the waiter took the only unit";
}

// Each of the four threads blocks for one unit until a single release of four units satisfies them
// all.
TEST_P(SemaphoreRelease, ReleaseByCountWakesAsManyWaiters) {
  const std::string name = GetParam() ? uniqueName("sem") : std::string();
  CSemaphore s(0, 10, name.empty() ? nullptr : name.c_str());
  constexpr int kWaiters = 4;
  std::vector<std::future<int32_t>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { return s.lock(kInfinite); }));
  }
  // The release fits the maximum of 10 whether or not the waiters have started waiting yet.
  ASSERT_TRUE(s.unlock(kWaiters, nullptr));
  for (auto& w : waiters) EXPECT_EQ(w.get(), kLockSignalled);
  // Four units were released and four taken, so nothing is left.
  EXPECT_EQ(s.lock(0), kLockFailed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SemaphoreRelease, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Named" : "Private"; });

// The semaphore must not be created: with initial -1, with maximum 0, with initial 2 above maximum
// 1, or with maximum -5.
TEST(Semaphore, InvalidCountsLeaveANullHandle) {
  static const struct {
    int32_t initial;
    int32_t maximum;
  } kCases[] = {{-1, 1}, {0, 0}, {2, 1}, {0, -5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.initial) + "/" + std::to_string(c.maximum));
    // Each invalid pair is tried both private and under a fixed name; the name is never created,
    // so no uniqueness is needed.
    for (const char* name : {static_cast<const char*>(nullptr), "kt sync test invalid counts"}) {
      CSemaphore s(c.initial, c.maximum, name);
      EXPECT_EQ(s.handle(), nullptr);
      EXPECT_EQ(s.lock(0), kLockFailed);
      // An infinite wait returns at once instead of blocking on an object that was never made.
      EXPECT_EQ(s.lock(kInfinite), kLockFailed) << "must not wait on nothing";
      int32_t previous = 77;
      EXPECT_FALSE(s.unlock(1, &previous));
      // The out-value stays unwritten on failure.
      EXPECT_EQ(previous, 77);
    }
  }
}

// ---------------------------------------------------------------------------
// Objects that cannot be created.

class UnusableObjectDirectory : public ::testing::Test {
 protected:
  // The object root is pointed at a regular file, so any named object created beneath it fails.
  void SetUp() override {
    // A plain file where the object directory's parent should be: nothing
    // can be created below it.
    const char* dataDir = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
    // Uses the data-directory environment variable when it is set, and /tmp otherwise.
    const std::filesystem::path dir = dataDir != nullptr ? dataDir : "/tmp";
    std::filesystem::create_directories(dir);
    // The process id in the file name keeps concurrent test processes from sharing one blocker
    // file.
    blocker_ = (dir / ("not-a-directory-" + std::to_string(kt::platform::processId()))).string();
    std::ofstream(blocker_) << "a file, not a directory\n";
    // Stops here unless the blocker really is a regular file; otherwise the test below would not
    // exercise the failure.
    ASSERT_TRUE(std::filesystem::is_regular_file(blocker_));
    kt::platform::setKernelObjectRootForTest(blocker_);
  }
  // Undoes the root redirection before removing the file, so later tests create their objects
  // normally.
  void TearDown() override {
    kt::platform::setKernelObjectRootForTest("");
    std::remove(blocker_.c_str());
  }

 private:
  std::string blocker_;
};

// Creating a named object fails, and every operation on it then reports failure without blocking.
TEST_F(UnusableObjectDirectory, NamedObjectsGetANullHandleAndFailQuietly) {
  // initialOwner is true, yet the object cannot exist, so nothing is owned.
  CMutex m(true, "kt sync test unusable");
  EXPECT_EQ(m.handle(), nullptr);
  EXPECT_EQ(m.lock(0), kLockFailed);
  EXPECT_EQ(m.lock(kInfinite), kLockFailed);
  EXPECT_FALSE(m.unlock());
  CSemaphore s(1, 1, "kt sync test unusable");
  EXPECT_EQ(s.handle(), nullptr);
  EXPECT_EQ(s.lock(0), kLockFailed);
  EXPECT_FALSE(s.unlock(1, nullptr));
  // The existence query uses the same failed root and finds nothing.
  EXPECT_FALSE(kt::namedMutexExists("kt sync test unusable"));
  // Private objects need no directory.
  CMutex privateMutex(false, nullptr);
  EXPECT_EQ(privateMutex.lock(0), kLockSignalled);
  EXPECT_TRUE(privateMutex.unlock());
}

// ---------------------------------------------------------------------------
// Critical section.

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  // The thread enters three times in all (two enter calls and one tryEnter) and must leave as
  // often.
  CCriticalSection cs;
  cs.enter();
  cs.enter();
  EXPECT_TRUE(cs.tryEnter()) << "the owner enters again";
  cs.leave();
  // Returns whether another thread could enter without waiting, leaving it immediately if it did.
  auto otherThreadEnters = [&] {
    return onOtherThread([&] {
      if (!cs.tryEnter()) return false;
      cs.leave();
      return true;
    });
  };
  EXPECT_FALSE(otherThreadEnters());
  cs.leave();
  // Two entries remain after the first leave; one more leave still keeps other threads out.
  EXPECT_FALSE(otherThreadEnters()) << "one leave of two must not free it";
  cs.leave();
  EXPECT_TRUE(otherThreadEnters());
  {
    // The guard enters on construction and leaves at the end of the block.
    kt::CriticalSectionGuard guard(cs);
    EXPECT_FALSE(otherThreadEnters());
  }
  EXPECT_TRUE(otherThreadEnters());
}

// ---------------------------------------------------------------------------
// Reader/writer lock.

TEST(ReaderWriterLock, UnlockReportsWhatItEnded) {
  // From this test, unlock reports 0 when nothing was held, 1 when it ended a read and 2 when it
  // ended a write. activeForTest gives the reader count, -1 for a writer or 0 when free.
  CSingleWriteMultipleReadAccess rw;
  // Unlocking a free lock is harmless and reports 0.
  EXPECT_EQ(rw.unlock(), 0);
  rw.lockRead();
  rw.lockRead();
  EXPECT_EQ(rw.activeForTest(), 2);
  EXPECT_EQ(rw.unlock(), 1);
  EXPECT_EQ(rw.unlock(), 1);
  // Both reads are already ended, so this third unlock finds nothing.
  EXPECT_EQ(rw.unlock(), 0);
  rw.lockWrite();
  EXPECT_EQ(rw.activeForTest(), -1);
  EXPECT_EQ(rw.unlock(), 2);
  // Only one writer hold existed, so a second unlock reports 0.
  EXPECT_EQ(rw.unlock(), 0);
  EXPECT_EQ(rw.activeForTest(), 0);
}

// Records the order in which threads got the lock.
class Arrivals {
 public:
  // Guarded by a mutex because several threads record their arrival concurrently.
  void add(const std::string& who) {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.push_back(who);
  }
  // Returns a copy taken under the lock, so the caller can read it after other threads add more.
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }
  // Goes through get, so the count is read under the lock.
  size_t size() { return get().size(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> order_;
};

// Scenario: a reader holds the lock, a writer queues, and three more readers arrive after it.
TEST(ReaderWriterLock, WaitingWriterBlocksNewReadersAndGoesFirst) {
  CSingleWriteMultipleReadAccess rw;
  Arrivals arrivals;
  // The main thread's read hold is what keeps the writer waiting.
  rw.lockRead();  // the main thread reads

  std::promise<void> writerMayLeave;
  std::thread writer([&] {
    rw.lockWrite();
    arrivals.add("writer");
    writerMayLeave.get_future().wait();
    // Reports 2 because this unlock ends a write.
    EXPECT_EQ(rw.unlock(), 2);
  });
  // Waits until the writer is queued, so the readers below arrive after it.
  ASSERT_TRUE(eventually([&] { return rw.waitingWritersForTest() == 1; }));

  // Readers that come now wait, although only readers hold the lock.
  std::vector<std::thread> readers;
  std::atomic<int> readersInside{0};
  std::promise<void> readersMayLeave;
  // A shared_future, so all three reader threads can wait on one signal.
  std::shared_future<void> readersLeave = readersMayLeave.get_future().share();
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&, i] {
      rw.lockRead();
      arrivals.add("reader" + std::to_string(i));
      ++readersInside;
      readersLeave.wait();
      EXPECT_EQ(rw.unlock(), 1);
    });
  }
  // All three readers are queued behind the writer, although the lock is held only for reading.
  ASSERT_TRUE(eventually([&] { return rw.waitingReadersForTest() == 3; }));
  EXPECT_EQ(arrivals.size(), 0u);
  // Still only the main thread's read.
  EXPECT_EQ(rw.activeForTest(), 1);

  // The last reader leaves: the writer gets the lock, the readers still wait.
  EXPECT_EQ(rw.unlock(), 1);
  ASSERT_TRUE(eventually([&] { return arrivals.size() == 1; }));
  EXPECT_EQ(arrivals.get().front(), "writer");
  EXPECT_EQ(rw.activeForTest(), -1);
  EXPECT_EQ(rw.waitingWritersForTest(), 0);
  // The writer holds the lock, and the three readers stay queued.
  EXPECT_EQ(rw.waitingReadersForTest(), 3);

  // The writer leaves: all waiting readers are admitted together.
  writerMayLeave.set_value();
  writer.join();
  // The writer's unlock admits all three queued readers together.
  ASSERT_TRUE(eventually([&] { return readersInside.load() == 3; }));
  EXPECT_EQ(rw.activeForTest(), 3) << "handed over to the three readers at once";
  EXPECT_EQ(rw.waitingReadersForTest(), 0);
  readersMayLeave.set_value();
  // Each reader's unlock reports 1, the read it held.
  for (auto& r : readers) r.join();
  EXPECT_EQ(rw.activeForTest(), 0);
}

// Scenario: the main thread writes, two writers queue and one reader queues behind them.
TEST(ReaderWriterLock, WaitingWritersAreAdmittedOneAtATimeBeforeReaders) {
  CSingleWriteMultipleReadAccess rw;
  rw.lockWrite();
  std::atomic<int> writersInside{0};
  std::atomic<int> readerInside{0};
  std::vector<std::thread> threads;
  std::atomic<int> writersDone{0};
  // Each writer leaves only when told, so the test sees one at a time.
  std::atomic<int> writerReleases{0};
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      rw.lockWrite();
      ++writersInside;
      // Read on entry. The first writer in sees 0 done and waits for release 1; the second sees 1
      // done and waits for release 2.
      const int myTurn = writersDone.load() + 1;
      while (writerReleases.load() < myTurn) std::this_thread::yield();
      --writersInside;
      ++writersDone;
      rw.unlock();
    });
  }
  // Both writers are queued before the reader starts, which fixes the arrival order.
  ASSERT_TRUE(eventually([&] { return rw.waitingWritersForTest() == 2; }));
  threads.emplace_back([&] {
    rw.lockRead();
    ++readerInside;
    rw.unlock();
  });
  // The reader is queued behind the two waiting writers.
  ASSERT_TRUE(eventually([&] { return rw.waitingReadersForTest() == 1; }));

  // Ends the main thread's write, which must admit exactly one waiting writer.
  EXPECT_EQ(rw.unlock(), 2);
  ASSERT_TRUE(eventually([&] { return writersInside.load() == 1; }));
  EXPECT_EQ(rw.waitingWritersForTest(), 1);
  EXPECT_EQ(readerInside.load(), 0);

  writerReleases = 1;
  // One writer finished and one inside means the second writer got the lock directly after the
  // first.
  ASSERT_TRUE(eventually([&] { return writersDone.load() == 1 && writersInside.load() == 1; }));
  EXPECT_EQ(readerInside.load(), 0) << "the second writer goes before the waiting reader";

  // Releasing the second writer is the first point where the reader may enter.
  writerReleases = 2;
  ASSERT_TRUE(eventually([&] { return readerInside.load() == 1; }));
  for (auto& t : threads) t.join();
  EXPECT_EQ(rw.activeForTest(), 0);
}

// Four threads with 2000 rounds each hammer the lock, mixing reads and writes, and counters record
// any overlap.
TEST(ReaderWriterLock, KeepsWritersExclusiveUnderLoad) {
  CSingleWriteMultipleReadAccess rw;
  // A plain int, so a write that is not exclusive would be a data race.
  int shared = 0;  // written only under the write lock; the sanitizer checks
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<bool> violated{false};
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // A round writes when (i + t) % 4 == 0. That is 500 of 2000 rounds per thread for every t,
        // so 2000 writes in all.
        if ((i + t) % 4 == 0) {
          kt::WriteLockGuard guard(rw);
          // A writer must be alone: no other writer and no reader inside.
          if (++writers != 1 || readers.load() != 0) violated = true;
          ++shared;
          --writers;
        } else {
          kt::ReadLockGuard guard(rw);
          ++readers;
          // A reader must never see a writer inside.
          if (writers.load() != 0) violated = true;
          // The volatile read keeps the compiler from dropping the load of shared.
          volatile int seen = shared;
          (void)seen;
          --readers;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(violated.load());
  // kThreads * kRounds / 4 = 4 * 2000 / 4 = 2000, the writes counted above, so no increment was
  // lost.
  EXPECT_EQ(shared, kThreads * kRounds / 4);
  EXPECT_EQ(rw.activeForTest(), 0);
}

// ---------------------------------------------------------------------------
// Across processes.

class CrossProcess : public ::testing::Test {
 protected:
  // Starts the helper named by KT_SYNC_CHILD with no arguments. Failing to start is recorded but
  // the object is returned anyway, so callers still get a value.
  static std::unique_ptr<ChildProcess> startChild() {
    auto child = std::make_unique<ChildProcess>(KT_SYNC_CHILD, std::vector<std::string>{});
    EXPECT_TRUE(child->started());
    return child;
  }
};

// The parameter picks how the child dies: true kills it with SIGKILL, false has it exit by itself.
class ChildDeath : public CrossProcess, public ::testing::WithParamInterface<bool> {};

TEST_P(ChildDeath, MutexHeldByChildBlocksUntilTheChildDiesThenComesAbandoned) {
  const bool bySigkill = GetParam();
  const std::string name = uniqueName("child holds");
  // The name must be unused before the child creates it.
  EXPECT_FALSE(kt::namedMutexExists(name.c_str()));
  auto child = startChild();
  ASSERT_EQ(child->call("mutex 1 " + toHex(name) + " 0"), "ok");
  // 4294967295 is the largest uint32_t timeout; the answer "1" is the signalled result.
  ASSERT_EQ(child->call("lock 1 4294967295"), "1");
  {
    CMutex mine(false, name.c_str());
    EXPECT_TRUE(kt::namedMutexExists(name.c_str()));
    EXPECT_EQ(mine.lock(0), kLockFailed);
    // The child owns it, so both a zero and a 50 ms wait here fail.
    EXPECT_EQ(mine.lock(50), kLockFailed);
    if (bySigkill) {
      child->kill9();
    } else {
      // The child ends the process before writing an answer, so the call sees end of input, and
      // finish returns the exit code 3.
      EXPECT_EQ(child->call("exit 3"), "<eof>");
      EXPECT_EQ(child->finish(), 3);
    }
    EXPECT_TRUE(kt::namedMutexExists(name.c_str())) << "this process still holds it";
    // The wait up to ten seconds covers the time until the system notices the child's death.
    EXPECT_EQ(mine.lock(10000), kLockAbandoned);
    EXPECT_TRUE(mine.unlock());
    EXPECT_EQ(mine.lock(0), kLockSignalled);
    EXPECT_TRUE(mine.unlock());
  }
  // Both processes have closed their handles by now.
  EXPECT_FALSE(kt::namedMutexExists(name.c_str())) << "no process holds it any more";
}

// Listed as Sigkill and Exit in the test names.
INSTANTIATE_TEST_SUITE_P(Ways, ChildDeath, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Sigkill" : "Exit"; });

// A thread already waiting when the holder is killed is woken and learns
// that the mutex was abandoned, whether it waits without limit or with one.
class KilledWhileWaiting : public CrossProcess, public ::testing::WithParamInterface<uint32_t> {};

// The waiter already blocks on the mutex when the child is killed.
TEST_P(KilledWhileWaiting, WaiterGetsTheMutexAbandoned) {
  const std::string name = uniqueName("killed while waiting");
  auto child = startChild();
  ASSERT_EQ(child->call("mutex 1 " + toHex(name) + " 0"), "ok");
  ASSERT_EQ(child->call("lock 1 4294967295"), "1");
  CMutex mine(false, name.c_str());
  auto waiter = std::async(std::launch::async, [&] {
    const int32_t result = mine.lock(GetParam());
    // Unlocks only after a lock that did not fail. The pair reports both results to the main
    // thread.
    return std::make_pair(result, result != kLockFailed && mine.unlock());
  });
  child->kill9();
  // Blocks until the waiter returns; with the Timed parameter it gets up to 60 seconds.
  const auto [result, unlocked] = waiter.get();
  EXPECT_EQ(result, kLockAbandoned);
  EXPECT_TRUE(unlocked);
  // After the waiter's unlock, the mutex is free and no longer abandoned.
  EXPECT_EQ(mine.lock(0), kLockSignalled);
  EXPECT_TRUE(mine.unlock());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, KilledWhileWaiting, ::testing::Values(kInfinite, 60000u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                           return p.param == kInfinite ? std::string("Forever") : std::string("Timed");
                         });

// A process whose thread ended while owning a named mutex may close its
// handle; the abandonment belongs to the next owner, in whichever process.
TEST_F(CrossProcess, AbandonmentSurvivesTheAbandoningProcessClosingItsHandle) {
  const std::string name = uniqueName("abandoned then closed");
  CMutex mine(false, name.c_str());
  auto child = startChild();
  ASSERT_EQ(child->call("mutex 1 " + toHex(name) + " 0"), "ok");
  // The child's lock is taken on a thread that ends right away, so the mutex is abandoned inside
  // the child.
  ASSERT_EQ(child->call("threadlock 1 4294967295"), "1");
  // The child's handle closes while this process still holds its own handle, which keeps the
  // object alive.
  EXPECT_EQ(child->call("close 1"), "ok");
  // This process is the next owner, so it receives the abandonment.
  EXPECT_EQ(mine.lock(0), kLockAbandoned);
  EXPECT_TRUE(mine.unlock());
  EXPECT_EQ(mine.lock(0), kLockSignalled);
  EXPECT_TRUE(mine.unlock());
}

// This process holds the mutex twice while the child tries for it.
TEST_F(CrossProcess, RecursiveHoldIsReleasedOnlyAfterAsManyUnlocks) {
  const std::string name = uniqueName("recursive");
  CMutex mine(false, name.c_str());
  ASSERT_EQ(mine.lock(kInfinite), kLockSignalled);
  ASSERT_EQ(mine.lock(kInfinite), kLockSignalled);
  auto child = startChild();
  // The "1" asks for initial ownership, but the mutex already exists, so the child does not own
  // it.
  ASSERT_EQ(child->call("mutex 1 " + toHex(name) + " 1"), "ok") << "exists: initialOwner is ignored";
  // "2" is the failed result: this process still owns the mutex.
  EXPECT_EQ(child->call("lock 1 0"), "2");
  EXPECT_EQ(child->call("unlock 1"), "0") << "not the owner";
  EXPECT_TRUE(mine.unlock());
  // One hold remains, so the child still fails.
  EXPECT_EQ(child->call("lock 1 0"), "2");
  // The child now waits without limit until the last unlock here.
  auto waiting = std::async(std::launch::async, [&] { return child->call("lock 1 4294967295"); });
  EXPECT_TRUE(mine.unlock());
  // The last unlock here wakes the child's wait, which returns "1".
  EXPECT_EQ(waiting.get(), "1");
  EXPECT_EQ(mine.lock(0), kLockFailed);
  // The child owns the mutex now, so its unlock succeeds, and this process can take it afterwards.
  EXPECT_EQ(child->call("unlock 1"), "1");
  EXPECT_EQ(mine.lock(0), kLockSignalled);
  EXPECT_TRUE(mine.unlock());
}

TEST_F(CrossProcess, NameExistsWhileAnyProcessHoldsIt) {
  const std::string name = uniqueName("lifetime");
  auto child = startChild();
  // The child asks before any process has created the name.
  EXPECT_EQ(child->call("exists " + toHex(name)), "0");
  ASSERT_EQ(child->call("mutex 1 " + toHex(name) + " 0"), "ok");
  EXPECT_TRUE(kt::namedMutexExists(name.c_str()));
  auto mine = std::make_unique<CMutex>(false, name.c_str());
  // The child's handle is gone, but this process's handle keeps the name alive for both processes.
  EXPECT_EQ(child->call("close 1"), "ok");
  EXPECT_TRUE(kt::namedMutexExists(name.c_str()));
  EXPECT_EQ(child->call("exists " + toHex(name)), "1");
  mine.reset();
  EXPECT_EQ(child->call("exists " + toHex(name)), "0");
  EXPECT_FALSE(kt::namedMutexExists(name.c_str()));

  // Recreated under the same name, this time owned by the child from creation.
  ASSERT_EQ(child->call("mutex 2 " + toHex(name) + " 1"), "ok");
  EXPECT_TRUE(kt::namedMutexExists(name.c_str()));
  // The kill closes the child's last handle, and no other process has one.
  child->kill9();
  EXPECT_FALSE(kt::namedMutexExists(name.c_str())) << "a killed process holds nothing";
  CMutex fresh(false, name.c_str());
  // Signalled rather than abandoned: the killed owner left no object behind under the name.
  EXPECT_EQ(fresh.lock(0), kLockSignalled) << "a name nobody holds is a new mutex";
  EXPECT_TRUE(fresh.unlock());
}

TEST_F(CrossProcess, SemaphoreCountsAreShared) {
  const std::string name = uniqueName("semaphore");
  auto child = startChild();
  {
    // This process creates the semaphore with count 1 and maximum 3.
    CSemaphore mine(1, 3, name.c_str());
    ASSERT_EQ(child->call("sem 1 " + toHex(name) + " 0 10"), "ok");  // counts ignored: it exists
    // Count 1 becomes 2, and the answer reports previous 1.
    EXPECT_EQ(child->call("semunlock 1 1"), "1 1");
    int32_t previous = -1;
    EXPECT_TRUE(mine.unlock(1, &previous));
    // Count 2 becomes 3 through this process's handle.
    EXPECT_EQ(previous, 2);
    // 3 is already the maximum, so the child's release is refused.
    EXPECT_EQ(child->call("semunlock 1 1"), "0") << "the creator's maximum holds";
    // Count goes 3 to 2 in the child, then two locks here bring it to 0.
    EXPECT_EQ(child->call("semlock 1 0"), "1");
    EXPECT_EQ(mine.lock(0), kLockSignalled);
    EXPECT_EQ(mine.lock(0), kLockSignalled);
    // "2" is the failed result: no units are left.
    EXPECT_EQ(child->call("semlock 1 0"), "2");
    // The child waits without limit, on a thread here, until a unit appears.
    auto waiting = std::async(std::launch::async, [&] { return child->call("semlock 1 4294967295"); });
    EXPECT_TRUE(mine.unlock(1, &previous));
    // The count was 0, and the waiting child takes the released unit.
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(waiting.get(), "1");
    EXPECT_EQ(mine.lock(0), kLockFailed);
    // Both handles are closed once mine leaves the block.
    EXPECT_EQ(child->call("close 1"), "ok");
  }
  // Nobody holds the old semaphore: the name starts over with new counts.
  CSemaphore again(0, 1, name.c_str());
  EXPECT_EQ(again.lock(0), kLockFailed);
  int32_t previous = -1;
  EXPECT_TRUE(again.unlock(1, &previous));
  EXPECT_EQ(previous, 0);
}

TEST_F(CrossProcess, AnyTextIsAName) {
  // Empty tag, so every name below starts with the unique part plus a trailing slash.
  const std::string unique = uniqueName("");
  // Texts that look like paths, separators, high bytes, a line break, and very long names are all
  // used as they are.
  const std::vector<std::string> names = {
      "Global\\ktDevice\\serial 0001_Mutex",
      "/dev/shm/../../etc/passwd",
      "a/b/c/",
      "#1 #2 ##",
      "  blanks  around  ",
      "Ger\xC3\xA4t \xE2\x82\xAC \xFF\xFE\x01",
      "line\nbreak",
      ".",
      std::string(300, 'n'),
      std::string(5000, 'L') + "end",
  };
  auto child = startChild();
  for (const std::string& base : names) {
    const std::string name = unique + base;
    std::string sibling = name;
    // Flips the lowest bit of the last byte, e.g. 'n' becomes 'o' and '.' becomes '/', so the
    // sibling differs from the name in one byte.
    sibling.back() = static_cast<char>(sibling.back() ^ 1);
    // Hex, shortened to 80 characters, so raw bytes and very long names still make a readable
    // trace.
    SCOPED_TRACE(toHex(name).substr(0, 80));
    CMutex mine(false, name.c_str());
    ASSERT_NE(mine.handle(), nullptr);
    ASSERT_EQ(mine.lock(0), kLockSignalled);
    // The child sees the name this process created, which shows the name survived the hex transfer
    // intact.
    EXPECT_EQ(child->call("exists " + toHex(name)), "1");
    // Differing in one byte makes a different object that does not exist.
    EXPECT_EQ(child->call("exists " + toHex(sibling)), "0");
    ASSERT_EQ(child->call("mutex 1 " + toHex(name) + " 0"), "ok");
    // "2": this process holds it, so the child's handle opens the same object.
    EXPECT_EQ(child->call("lock 1 0"), "2");
    EXPECT_TRUE(mine.unlock());
    // After this process unlocks, the child gets it ("1") and then releases it.
    EXPECT_EQ(child->call("lock 1 0"), "1");
    EXPECT_EQ(child->call("unlock 1"), "1");
    EXPECT_EQ(child->call("close 1"), "ok");
  }
}

}  // namespace
