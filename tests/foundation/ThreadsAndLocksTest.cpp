// Worker threads, the spin critical sections and the spin semaphore.
#include "engine/foundation/Atomics.h"
#include "engine/foundation/PreciseTimer.h"
#include "engine/foundation/SpinSemaphore.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/foundation/ZICriticalSectionChecked.h"
#include "engine/foundation/ZIThread.h"
#include "tests/support/HangGuard.h"
#include "tests/support/RecordingAlertSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

/// Runs a function on a worker thread.
class FunctionThread final : public ZIThread {
public:
  explicit FunctionThread(std::function<void()> body) : m_body(std::move(body)) {}
  ~FunctionThread() override { join(); }
  void run() override { m_body(); }

private:
  std::function<void()> m_body;
};

void waitFor(const std::atomic<bool> &flag) {
  while (!flag.load())
    yieldThread();
}

} // namespace

TEST(AtomicsTest, AddReturnsThePreviousValue) {
  std::atomic<int64_t> counter{40};
  EXPECT_EQ(atomicAdd(counter, 2), 40);
  EXPECT_EQ(atomicAdd(counter, -50), 42);
  EXPECT_EQ(counter.load(), -8);
}

TEST(AtomicsTest, SleepLastsAtLeastItsTime) {
  PreciseTimer timer;
  sleepMs(30);
  EXPECT_GE(timer.elapsedMs(), 30);
  sleepMs(0);
  sleepMs(-5);
}

TEST(ZIThreadTest, RunsAndJoins) {
  std::atomic<int> runs{0};
  FunctionThread thread([&] { ++runs; });
  EXPECT_EQ(thread.start(), 0);
  EXPECT_EQ(thread.join(), 0);
  EXPECT_TRUE(thread.isFinished());
  EXPECT_EQ(runs.load(), 1);
  // Once started, start does nothing; a second join has no thread to wait for.
  EXPECT_EQ(thread.start(), 0);
  EXPECT_NE(thread.join(), 0);
  EXPECT_EQ(runs.load(), 1);
}

TEST(ZIThreadTest, NeverStartedThreadIsDestroyedQuietly) {
  RecordingAlertSink sink;
  {
    FunctionThread thread([] { FAIL() << "never started"; });
    EXPECT_FALSE(thread.isFinished());
    EXPECT_NE(thread.join(), 0);
  }
  EXPECT_EQ(sink.count(), 0u);
}

TEST(ZIThreadTest, ExceptionOfRunIsRethrownByJoin) {
  FunctionThread thread([] { throw std::runtime_error("worker failed"); });
  ASSERT_EQ(thread.start(), 0);
  EXPECT_THROW(thread.join(), std::runtime_error);
  EXPECT_TRUE(thread.isFinished());
}

namespace {

/// Sleeps while its owner destroys it. Its own members are read before the sleep (they are gone
/// once the subclass part is destroyed); after it, the thread entry still writes into the base.
class SleepyThread final : public ZIThread {
public:
  explicit SleepyThread(std::atomic<bool> &done) : m_done(&done) {}
  void run() override {
    std::atomic<bool> *done = m_done;
    sleepMs(50);
    done->store(true);
  }

private:
  std::atomic<bool> *m_done;
};

} // namespace

TEST(ZIThreadTest, DestroyingAStartedThreadWaitsForItAndReportsOnce) {
#ifdef ZI_TSAN_BUILD
  // The misuse itself races: the subclass's destructor changes the object's type while the thread
  // may be calling run(). The address-sanitizer tree checks that the memory stays valid.
  GTEST_SKIP() << "the misuse under test is a race by definition";
#endif
  RecordingAlertSink sink;
  std::atomic<bool> done{false};
  auto *thread = new SleepyThread(done);
  ASSERT_EQ(thread->start(), 0);
  delete thread;
  EXPECT_TRUE(done.load());
  ASSERT_EQ(sink.count(), 1u);
  EXPECT_EQ(sink.alerts()[0].title, "Zolt Image");

  std::atomic<bool> doneAgain{false};
  thread = new SleepyThread(doneAgain);
  ASSERT_EQ(thread->start(), 0);
  delete thread;
  EXPECT_TRUE(doneAgain.load());
  EXPECT_EQ(sink.count(), 1u) << "the misuse is reported once per process";
}

TEST(ZICommonCriticalSectionTest, OwnerMustLeaveAsOftenAsItEntered) {
  ZICommonCriticalSection section;
  section.enter();
  section.enter();
  EXPECT_TRUE(section.isOwnedByCurrentThread());
  std::atomic<bool> otherEntered{false};
  FunctionThread other([&] {
    section.enter();
    otherEntered.store(true);
    section.leave();
  });
  ASSERT_EQ(other.start(), 0);
  sleepMs(20);
  EXPECT_FALSE(otherEntered.load());
  section.leave();
  sleepMs(20);
  EXPECT_FALSE(otherEntered.load()) << "one entry is still held";
  section.leave();
  EXPECT_EQ(other.join(), 0);
  EXPECT_TRUE(otherEntered.load());
  EXPECT_FALSE(section.isOwnedByCurrentThread());
}

TEST(ZICommonCriticalSectionTest, GuardsAPlainCounterAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int64_t kIncrements = 100000;
  ZICommonCriticalSection section;
  int64_t counter = 0; // deliberately not atomic: only the section protects it
  std::vector<std::unique_ptr<FunctionThread>> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(std::make_unique<FunctionThread>([&] {
      for (int64_t i = 0; i < kIncrements; ++i) {
        ZICriticalSectionGuard guard(section);
        ++counter;
      }
    }));
  for (auto &thread : threads)
    ASSERT_EQ(thread->start(), 0);
  for (auto &thread : threads)
    EXPECT_EQ(thread->join(), 0);
  EXPECT_EQ(counter, kThreads * kIncrements);
}

namespace {

/// Holds `section` on a worker thread from `entered` until `holdMs` later.
/// Holds the section for holdMs, or until it is destroyed when holdMs is kUntilDestroyed.
struct Holder {
  static constexpr int64_t kUntilDestroyed = -1;
  Holder(ZICriticalSectionChecked &section, int64_t holdMs)
      : thread([this, &section, holdMs] {
          ASSERT_TRUE(section.tryEnterFor(kHangGuardMs));
          entered.store(true);
          if (holdMs == kUntilDestroyed)
            waitFor(released);
          else
            sleepMs(holdMs);
          section.leave();
        }) {
    EXPECT_EQ(thread.start(), 0);
    waitFor(entered);
  }
  ~Holder() { released.store(true); }
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  FunctionThread thread;
};

} // namespace

TEST(ZICriticalSectionCheckedTest, ZeroIsOneAttempt) {
  ZICriticalSectionChecked section;
  EXPECT_TRUE(section.tryEnterFor(0)) << "free section";
  EXPECT_TRUE(section.tryEnterFor(0)) << "recursive for the owner";
  section.leave();
  section.leave();

  Holder holder(section, Holder::kUntilDestroyed);
  EXPECT_FALSE(section.tryEnterFor(0)) << "held by another thread";
}

TEST(ZICriticalSectionCheckedTest, GivesUpOnlyAfterItsTime) {
  ZICriticalSectionChecked section;
  // Held for as long as the attempt may take, however slowly a loaded machine runs this thread.
  Holder holder(section, Holder::kUntilDestroyed);
  PreciseTimer timer;
  EXPECT_FALSE(section.tryEnterFor(50));
  EXPECT_GE(timer.elapsedMs(), 50);
}

TEST(ZICriticalSectionCheckedTest, EntersOnceTheHolderLeaves) {
  ZICriticalSectionChecked section;
  Holder holder(section, 20);
  EXPECT_TRUE(section.tryEnterFor(kHangGuardMs));
  section.leave();
}

TEST(SpinSemaphoreTest, LetsInAtMostItsLimit) {
  constexpr int kThreads = 8;
  SpinSemaphore semaphore;
  semaphore.init(2);
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::vector<std::unique_ptr<FunctionThread>> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(std::make_unique<FunctionThread>([&] {
      for (int round = 0; round < 10; ++round) {
        semaphore.acquire();
        const int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        sleepMs(2); // long enough for the others to pile up at the limit
        --inside;
        semaphore.release();
      }
    }));
  for (auto &thread : threads)
    ASSERT_EQ(thread->start(), 0);
  for (auto &thread : threads)
    EXPECT_EQ(thread->join(), 0);
  EXPECT_EQ(mostInside.load(), 2);
  RecordingAlertSink sink;
  semaphore.destroy();
  EXPECT_EQ(sink.count(), 0u);
}

TEST(SpinSemaphoreTest, ASleepingWaiterGetsInAtTheRelease) {
  SpinSemaphore semaphore;
  semaphore.init(1);
  semaphore.acquire();
  std::atomic<bool> waiting{false}, inside{false};
  FunctionThread waiter([&] {
    waiting = true;
    semaphore.acquire();
    inside = true;
    semaphore.release();
  });
  ASSERT_EQ(waiter.start(), 0);
  waitFor(waiting);
  // Far longer than the yields before a waiter sleeps.
  sleepMs(50);
  EXPECT_FALSE(inside.load());
  semaphore.release();
  EXPECT_EQ(waiter.join(), 0);
  EXPECT_TRUE(inside.load());
  RecordingAlertSink sink;
  semaphore.destroy();
  EXPECT_EQ(sink.count(), 0u);
}

namespace {

/// Builds a lock in raw storage, enters it, and runs its destructor while it is held.
template <class Lock, class Enter> void destroyHeld(Enter enter) {
  alignas(Lock) unsigned char storage[sizeof(Lock)];
  Lock *lock = new (storage) Lock();
  enter(*lock);
  lock->~Lock();
}

} // namespace

TEST(LockDestructionTest, HeldLocksAlertOnceAndGoOn) {
  struct Case {
    const char *name;
    std::function<void()> destroy;
    const char *text;
  };
  const Case cases[] = {
      {"critical section", [] { destroyHeld<ZICommonCriticalSection>([](auto &l) { l.enter(); }); },
       "Error: Error: FD9AE0\nID1: 0x0\nID2: 0x0"},
      {"checked section", [] { destroyHeld<ZICriticalSectionChecked>([](auto &l) { l.tryEnterFor(0); }); },
       "Error: Error: 9AB770\nID1: 0x0\nID2: 0x0"},
      {"semaphore",
       [] {
         SpinSemaphore semaphore;
         semaphore.init(3);
         semaphore.acquire();
         semaphore.destroy();
       },
       "Error: Error: FD9AE1\nID1: 0x0\nID2: 0x0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAlertSink sink;
    c.destroy();
    ASSERT_EQ(sink.count(), 1u);
    EXPECT_EQ(sink.alerts()[0].title, "Zolt Image");
    EXPECT_EQ(sink.alerts()[0].text, c.text);
  }
}

TEST(LockDestructionTest, FreeLocksAreDestroyedQuietly) {
  RecordingAlertSink sink;
  {
    ZICommonCriticalSection section;
    section.enter();
    section.enter();
    section.leave();
    section.leave();
    ZICriticalSectionChecked checked;
    ASSERT_TRUE(checked.tryEnterFor(0));
    checked.leave();
  }
  EXPECT_EQ(sink.count(), 0u);
}
