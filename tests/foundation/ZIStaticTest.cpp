// Lazily created statics: creation races, destruction order at exit, and the fatal misuses.
#include "engine/foundation/ZIStatic.h"

#include "engine/foundation/Atomics.h"
#include "engine/foundation/ZIThread.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Tests objects that are created on the first get() and destroyed by a manager in order of
// priority. One test races many threads through the first get() of a shared record and counts the
// constructions. The exit and misuse tests run their statements in a child process through
// GoogleTest's death-test macros and match what it prints to stderr, so records created there
// leave the parent's untouched. Each record carries its own ID, which the fatal messages repeat.
std::atomic<int> g_raceCreations{0};

struct RaceObject {
  RaceObject() {
    ++g_raceCreations;
    // Widen the window in which a second creation could slip in.
    sleepMs(5);
  }
};

ZIStatic<RaceObject> g_raceStatic(1000, 0x7E570001);

class GetThread final : public ZIThread {
public:
  GetThread(std::atomic<bool> &go, RaceObject *&result) : m_go(go), m_result(result) {}
  void run() override {
    // Threads wait here until all have been started, so their get() calls fall close together.
    // Otherwise the first could finish creating the object before the last one exists.
    while (!m_go.load())
      yieldThread();
    m_result = g_raceStatic.get();
  }

private:
  std::atomic<bool> &m_go;
  RaceObject *&m_result;
};

} // namespace

TEST(ZIStaticTest, RacingGetsCreateOneObject) {
  constexpr int kThreads = 16;
  std::atomic<bool> go{false};
  // Sized once, because each thread keeps a reference to its element and growth would move the
  // elements. A thread writes only its own slot, and the slots are read after the joins.
  std::vector<RaceObject *> results(kThreads, nullptr);
  std::vector<std::unique_ptr<GetThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<GetThread>(go, results[t]));
    ASSERT_EQ(threads.back()->start(), 0);
  }
  go.store(true);
  for (auto &thread : threads)
    EXPECT_EQ(thread->join(), 0);
  EXPECT_EQ(g_raceCreations.load(), 1);
  ASSERT_NE(results[0], nullptr);
  for (RaceObject *result : results)
    EXPECT_EQ(result, results[0]);
  EXPECT_EQ(g_raceStatic.state(), BaseZIStatic::kCreated);
  EXPECT_EQ(g_raceStatic.get(), results[0]);
}

namespace {

/// Prints its priority to stderr when destroyed, so the exit order can be read back.
template <int Priority> struct OrderObject {
  ~OrderObject() { std::fprintf(stderr, "%d ", Priority); }
};

// Neither this order nor that of the get() calls below is sorted by priority, so destroying in
// creation order, or in its reverse, would print a different sequence.
ZIStatic<OrderObject<5>> g_order5(5, 0x7E570005);
ZIStatic<OrderObject<40>> g_order40(40, 0x7E570040);
ZIStatic<OrderObject<1000>> g_order1000(1000, 0x7E571000);
ZIStatic<OrderObject<6>> g_order6(6, 0x7E570006);
ZIStatic<OrderObject<51>> g_order51(51, 0x7E570051);
ZIStatic<OrderObject<50>> g_order50(50, 0x7E570050);
ZIStatic<OrderObject<77>> g_orderNeverUsed(77, 0x7E570077);

/// A record whose destroy would show even without an object.
class NeverUsedRecord final : public BaseZIStatic {
public:
  constexpr NeverUsedRecord() : BaseZIStatic(900, 0x7E570900) {}
  void create() override { std::fprintf(stderr, "created-900 "); }
  void destroy() override { std::fprintf(stderr, "destroyed-900 "); }
};
NeverUsedRecord g_neverUsedRecord;

// Closes the expected text: an object destroyed late would print after the 5 and break the match.
void printEnd() {
  std::fprintf(stderr, "end\n");
}

} // namespace

TEST(ZIStaticExitDeathTest, DestroysFromTheHighestPriorityDownAtExit) {
  EXPECT_EXIT(
      {
        // Registered before the manager's handler, so it runs after it.
        std::atexit(printEnd);
        std::fprintf(stderr, "order: ");
        g_order5.get();
        g_order40.get();
        g_order1000.get();
        g_order6.get();
        g_order51.get();
        g_order50.get();
        // Records never used stay untouched; the exit must not destroy them either.
        if (g_orderNeverUsed.state() != BaseZIStatic::kNotCreated ||
            g_neverUsedRecord.state() != BaseZIStatic::kNotCreated)
          std::fprintf(stderr, "never-used record touched ");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "order: 1000 51 50 40 6 5 end");
}

namespace {

// Makes one record per index, with the index added to the ID, so a fatal message tells which
// record was refused.
template <size_t... I> std::array<ZIStatic<int>, sizeof...(I)> makeRecords(std::index_sequence<I...>) {
  return {ZIStatic<int>(10, 0x7E5A0000 + I)...};
}

} // namespace

TEST(ZIStaticDeathTest, SixtyFifthStaticIsFatal) {
  EXPECT_DEATH(
      {
        static auto records = makeRecords(std::make_index_sequence<ZIStaticManager::kMaxStatics + 1>());
        if (ZIStaticManager::instance().count() != 0) {
          // The expected ID2 holds only if the manager starts empty: indexes 0 to 63 fill it, and
          // index 64 is refused with 0x7E5A0000 + 64 = 0x7E5A0040. A static created earlier would
          // shift that, so this case leaves with a message of its own.
          std::fprintf(stderr, "statics already created\n");
          _exit(3);
        }
        for (auto &record : records)
          record.get();
      },
      "Assertion failed!\nError: numStaticsF out of range\nID1: 0x5501F2A1\nID2: 0x7E5A0040");
}

// The second get() must not quietly create a new object once everything has been destroyed.
TEST(ZIStaticDeathTest, UseAfterDestroyAllIsFatal) {
  static ZIStatic<int> record(10, 0x7E570ADD);
  EXPECT_DEATH(
      {
        record.get();
        ZIStaticManager::instance().destroyAll();
        record.get();
      },
      "Assertion failed!\nError: Global object already destroyed\nID1: 0x59E19A10\nID2: 0x7E570ADD");
}

// Priority 0 counts as not set, and the first get() already stops on it.
TEST(ZIStaticDeathTest, RecordWithoutPriorityIsFatal) {
  static ZIStatic<int> record(0, 0x7E570000);
  EXPECT_DEATH(record.get(), "Error: ZIStatic not initialized\nID1: 0x31A46B14\nID2: 0x7E570000");
}
