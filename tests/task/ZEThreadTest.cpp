// ZEThread: private copies, steps and progress, the engine-run lock, stopping and waiting, the
// filter run against the engine called directly.
#include "task/ZEThread.h"

#include "engine/foundation/ZICriticalSectionChecked.h"
#include "tests/task/EngineThreadFixtures.h"

#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

namespace {

// Filter runs produce no frequency components, so their tests hand over three empty slots.
Image *const kNoComponents[3] = {nullptr, nullptr, nullptr};

/// The engine's own filter of `source` with the same profile and preset, for comparison.
void filterDirectly(const ThreadSources &sources, const Image &source, Image &output) {
  // The engine keeps the pointers it is given, so profile and preset are local copies that live
  // through the call and leave the const sources alone. The base table is the one a ZEThread
  // binds, otherwise the two results could not be compared.
  NoiseEngine engine;
  DeviceNoiseProfile profile;
  profile.copyFrom(*sources.profile);
  UserFilterParameters preset = sources.preset;
  engine.setProfile(&profile);
  engine.setFilterParameters(&preset);
  engine.setBaseTable(&baseChannelSettings);
  // The output type is fixed to 16 bits here, so the comparison suits runs that also ask for
  // kSampleUInt16.
  ASSERT_TRUE(engine.filter(source, source, output, kSampleUInt16, nullptr, nullptr, nullptr, false));
}

/// True when another thread can enter the engine-run lock at once (and leaves it again).
bool lockFreeForOthers() {
  bool entered = false;
  // The question has to come from a second thread: asked by the holder itself, the answer would
  // not show what others meet.
  std::thread other([&] {
    entered = engineRunLock()->tryEnterFor(0);
    // Gives the lock back on the thread that took it, and only if it was taken, so the check
    // leaves no trace.
    if (entered)
      engineRunLock()->leave();
  });
  // Joining orders the write to the plain bool before the read below, so it needs no atomic.
  other.join();
  return entered;
}

TEST(ZEThread, CopiesTheProfileAndPresetAndBindsItsOwnEngine) {
  ThreadSources sources;
  ZEThread thread(ZEThread::Filter, *sources.profile, sources.preset);
  EXPECT_NE(thread.profile.get(), sources.profile.get());
  EXPECT_TRUE(sameProfileData(*thread.profile, *sources.profile));
  // Compares raw bytes, padding included, which is stricter than comparing the fields one by one.
  EXPECT_EQ(std::memcmp(thread.parameters.get(), &sources.preset, sizeof(UserFilterParameters)), 0);
  // The engine must point at the thread's copies. Pointing at the caller's objects would let later
  // edits reach a running filter.
  EXPECT_EQ(thread.engine->profile, thread.profile.get());
  EXPECT_EQ(thread.engine->filterParameters, thread.parameters.get());
  EXPECT_EQ(thread.engine->baseTable, &baseChannelSettings);
  EXPECT_EQ(thread.engine->noGpuProgressThread, 0);
  EXPECT_EQ(thread.stackSize(), ZEThread::kStackSize);
  // Left 0, top 0, right -1, bottom -1.
  EXPECT_TRUE(thread.area.isNull());
  // A QRect's right edge is left + width - 1, so a zero-sized rectangle at 0 has 0 + 0 - 1 = -1.
  EXPECT_EQ(thread.area.right(), -1);
  EXPECT_EQ(thread.area.bottom(), -1);
  EXPECT_EQ(thread.autoProfileResult, 1);
  // The largest value stands for no time limit: a step waits for the engine-run lock until it gets
  // it.
  EXPECT_EQ(thread.lockTimeoutMs, std::numeric_limits<int64_t>::max());
  // The owner's later changes do not reach the copies.
  sources.profile->colorMode = 2;
  sources.preset.overallNoiseLevel += 1.0f;
  EXPECT_NE(thread.profile->colorMode, 2);
  EXPECT_NE(thread.parameters->overallNoiseLevel, sources.preset.overallNoiseLevel);
}

TEST(ZEThread, FuncsAreRegisteredForQueuedConnections) {
  ThreadSources sources;
  ZEThread thread(ZEThread::FineTune, *sources.profile, sources.preset);
  // Looking up a name that is not registered gives 0. Queued signals find their argument types by
  // this name, so it must include the class prefix.
  const int id = QMetaType::type("ZEThread::Funcs");
  ASSERT_NE(id, 0);
  EXPECT_EQ(id, qMetaTypeId<ZEThread::Funcs>());
  // A queued call copies its arguments through the registered type.
  QObject receiver;
  ZEThread::Funcs received = ZEThread::FilterAll;
  QMetaObject::invokeMethod(
      &receiver, [&received, code = ZEThread::SmartProfile] { received = code; }, Qt::QueuedConnection);
  // No event loop runs inside the test, so the queued call waits until it is delivered here by
  // hand; up to this point `received` still holds FilterAll.
  QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
  EXPECT_EQ(received, ZEThread::SmartProfile);
  // Packing the value into a QVariant and out again copies it through the registered type.
  EXPECT_EQ(QVariant::fromValue(ZEThread::BuildProfileOnArea).value<ZEThread::Funcs>(), ZEThread::BuildProfileOnArea);
}

TEST(ZEThread, TerminateBeforeStartRunsNothing) {
  ThreadSources sources;
  Image source;
  makeSyntheticImage(source, 96, 96, kSampleUInt16, false, false);
  Image output;
  ZEThread thread(ZEThread::Filter, *sources.profile, sources.preset);
  // The thread has to remember this request: the start below still launches it, but its step must
  // not do any work.
  thread.requestTerminate();
  // Before the start the engine's own stop is left alone.
  EXPECT_FALSE(thread.engine->isCancelled());
  thread.startPreviewFilter(0, &source, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
  ProgressTrace trace;
  trace.follow(thread);
  EXPECT_FALSE(thread.success);
  EXPECT_FALSE(output.hasPixels);
  // Both traces stay at 0 from beginning to end, since work that never ran must not be booked as
  // done.
  for (float p : trace.profile)
    EXPECT_EQ(p, 0.0f);
  for (float p : trace.filter)
    EXPECT_EQ(p, 0.0f);
  EXPECT_TRUE(sameProfileData(*thread.profile, *sources.profile));
}

TEST(ZEThread, FilterRunReportsFilterProgressToExactlyOne) {
  ThreadSources sources;
  Image source;
  makeSyntheticImage(source, 256, 256, kSampleUInt16, false, false);
  Image output;
  ZEThread thread(ZEThread::Filter, *sources.profile, sources.preset);
  thread.startPreviewFilter(3000, &source, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
  ProgressTrace trace;
  trace.follow(thread);
  ASSERT_TRUE(thread.success);
  for (float p : trace.profile)
    EXPECT_EQ(p, 0.0f);
  EXPECT_TRUE(ProgressTrace::nonDecreasing(trace.filter));
  EXPECT_GE(trace.filter.front(), 0.0f);
  // Compared exactly, so the last step has to land on 1 and not on a rounded sum just below it.
  EXPECT_EQ(trace.filter.back(), 1.0f);
  EXPECT_EQ(thread.filterWorkTotal(), thread.engine->filterWork(source, nullptr));
  // The run has no profile units, which is why the profile progress stays 0 while the filter
  // progress rises.
  EXPECT_EQ(thread.profileWorkTotal(), 0);
  // The thread's result is the engine's own.
  Image expected;
  filterDirectly(sources, source, expected);
  EXPECT_TRUE(samePixels(output, expected));
  // The finished run must have left the engine-run lock, otherwise the next engine step would wait
  // for good.
  EXPECT_TRUE(lockFreeForOthers());
}

TEST(ZEThread, FilterResultDoesNotDependOnTheThreadCount) {
  ThreadSources sources;
  Image source;
  makeSyntheticImage(source, 160, 128, kSampleUInt16, false, false);
  Image first;
  for (int64_t n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    // Declared before the thread, so the chosen count stays in force until that thread is
    // destroyed.
    ThreadCountScope threads(n);
    Image output;
    ZEThread thread(ZEThread::Filter, *sources.profile, sources.preset);
    thread.startPreviewFilter(0, &source, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
    thread.waitForEnd();
    ASSERT_TRUE(thread.success);
    // The run with one worker comes first and becomes the reference; the runs with 2 and 5 are
    // compared with it, so 1 has to stay at the head of the list.
    if (n == 1)
      first.copyFrom(output);
    else
      EXPECT_TRUE(samePixels(output, first));
  }
}

TEST(ZEThread, FilterStepWhoseLockTimedOutStillFiltersAndLeavesTheLockAlone) {
  ThreadSources sources;
  Image source;
  makeSyntheticImage(source, 128, 96, kSampleUInt16, false, false);
  Image output;
  // The test itself holds the lock, so the run cannot get it. The 0 passed at the start lets the
  // run give up at once and filter without it.
  ASSERT_TRUE(engineRunLock()->tryEnterFor(0));
  {
    ZEThread thread(ZEThread::Filter, *sources.profile, sources.preset);
    thread.startPreviewFilter(0, &source, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
    thread.waitForEnd();
    EXPECT_TRUE(thread.success);
    // The thread has to note that it never got the lock. If it left a lock it does not hold, it
    // would release or disturb the hold of the test.
    EXPECT_FALSE(thread.lockHeld);
  }
  EXPECT_TRUE(output.hasPixels);
  // Still ours, once: others cannot enter, and one leave frees it.
  EXPECT_FALSE(lockFreeForOthers());
  engineRunLock()->leave();
  EXPECT_TRUE(lockFreeForOthers());
}

TEST(ZEThread, RefusesTheReservedCodes) {
  ThreadSources sources;
  Image source;
  makeSyntheticImage(source, 96, 96, kSampleUInt8, false, false);
  // Two codes with names and one number without a name. The run must refuse them before it touches
  // the output.
  for (ZEThread::Funcs code : {ZEThread::FilterAll, ZEThread::TemporalPreview, static_cast<ZEThread::Funcs>(42)}) {
    SCOPED_TRACE(static_cast<int>(code));
    Image output;
    ZEThread thread(code, *sources.profile, sources.preset);
    thread.startPreviewFilter(0, &source, nullptr, &output, kSampleUInt8, nullptr, kNoComponents, false);
    thread.waitForEnd();
    EXPECT_FALSE(thread.success);
    EXPECT_FALSE(output.hasPixels);
    // A refused code books no work, so the progress stays at 0 even though the thread has ended.
    EXPECT_EQ(thread.filterProgress(), 0.0f);
  }
}

TEST(ZEThread, RunStateIsRestoredBeforeAndSavedAfterTheRun) {
  ThreadSources sources;
  Image source;
  makeSyntheticImage(source, 96, 96, kSampleUInt16, false, false);
  Image output;
  RunState state;
  // Recognisable values in two fields, so that a state that was dropped or reset would show up in
  // the comparison.
  state.factors[0] = 1.5f;
  state.countdown = 7;
  ZEThread thread(ZEThread::Filter, *sources.profile, sources.preset, &state);
  thread.startPreviewFilter(0, &source, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
  thread.waitForEnd();
  ASSERT_TRUE(thread.success);
  RunState after;
  // The engine is read after the wait, when the worker no longer uses it. This filter run leaves
  // the state as it was given, so the whole struct has to match byte for byte.
  thread.engine->saveRunState(after);
  EXPECT_EQ(std::memcmp(&after, &state, sizeof(RunState)), 0);
  EXPECT_EQ(after.factors[0], 1.5f);
}

TEST(TerminateThreadAndWait, NullDoesNothing) {
  QThread *thread = nullptr;
  QObject receiver;
  // A null pointer is a valid argument here: callers may ask for the wait without knowing whether
  // a thread was ever made.
  terminateThreadAndWait(thread, &receiver);
  EXPECT_EQ(thread, nullptr);
}

TEST(TerminateThreadAndWait, FinishedThreadGetsItsCompletionSlotRunOnce) {
  ThreadSources sources;
  Image source;
  makeSyntheticImage(source, 96, 96, kSampleUInt16, false, false);
  Image output;
  auto *engineThread = new ZEThread(ZEThread::Filter, *sources.profile, sources.preset);
  CompletionCounter receiver;
  // Has to be connected before the start, or a fast run could finish before anyone listens.
  receiver.watch(engineThread);
  engineThread->startPreviewFilter(0, &source, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
  engineThread->waitForEnd();
  // The thread is done, but its completion is queued to the receiver and the test runs no event
  // loop. waitForEnd alone therefore does not run the slot.
  EXPECT_EQ(receiver.completions, 0);
  QThread *thread = engineThread;
  // Delivers the pending completion before it returns, so the caller can rely on the slot having
  // run.
  terminateThreadAndWait(thread, &receiver);
  EXPECT_EQ(receiver.completions, 1);
  // The pointer is left as it was and the object still exists; deleting it remains the caller's
  // task.
  EXPECT_EQ(thread, engineThread);
  // A finished run keeps its result: the late stop request changes nothing.
  EXPECT_TRUE(engineThread->success);
  // On a second call nothing is pending any more, so the count must stay at 1.
  terminateThreadAndWait(thread, &receiver);
  EXPECT_EQ(receiver.completions, 1);
  delete engineThread;
}

TEST(TerminateThreadAndWait, RunningThreadIsStoppedAndWaitedFor) {
  ThreadSources sources;
  Image source;
  // A larger image than in the other filter tests, so that the stop arrives while the filter is
  // still at work.
  makeSyntheticImage(source, 1024, 768, kSampleUInt16, false, false);
  Image output;
  auto *engineThread = new ZEThread(ZEThread::Filter, *sources.profile, sources.preset);
  CompletionCounter receiver;
  receiver.watch(engineThread);
  engineThread->startPreviewFilter(0, &source, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
  QThread *thread = engineThread;
  terminateThreadAndWait(thread, &receiver);
  EXPECT_TRUE(engineThread->isFinished());
  EXPECT_EQ(receiver.completions, 1);
  // The stop has to win here, unlike in the test before, where the run was already complete when
  // it was asked to stop.
  EXPECT_FALSE(engineThread->success);
  EXPECT_LE(engineThread->filterProgress(), 1.0f);
  delete engineThread;
  // A run that was stopped midway must also give the engine-run lock back.
  EXPECT_TRUE(lockFreeForOthers());
}

TEST(TerminateThreadAndWait, PlainThreadIsWaitedFor) {
  std::atomic<bool> ran{false};
  // A QThread that is no ZEThread has no stop request of its own, so it can only be waited for.
  // The sleep makes sure that returning too early would find `ran` still false.
  QThread *thread = QThread::create([&] {
    QThread::msleep(20);
    ran = true;
  });
  QObject receiver;
  thread->start();
  terminateThreadAndWait(thread, &receiver);
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(thread->isFinished());
  // QThread::create hands the object to the caller, who deletes it once it has finished.
  delete thread;
}

// Progress polled and stops requested at random moments of filter runs: the run always ends, the
// progress stays in 0..1, and a run that reports success gave the engine's result.
TEST(ZEThread, StopsAtRandomMomentsOfFilterRuns) {
  ThreadSources sources;
  Image source;
  makeSyntheticImage(source, 192, 160, kSampleUInt16, false, false);
  Image expected;
  filterDirectly(sources, source, expected);
  // The fixed seed repeats the same polls and pauses, though the point of the work they hit still
  // varies with the scheduling.
  std::mt19937 random(20);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Image output;
    ZEThread thread(ZEThread::Filter, *sources.profile, sources.preset);
    thread.startPreviewFilter(0, &source, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
    // Gives 0 to 5 polls with pauses below 3 ms, so the stop comes between at once and roughly 15
    // ms after the start.
    const int polls = static_cast<int>(random() % 6);
    float last = 0.0f;
    for (int k = 0; k < polls; ++k) {
      const float p = thread.filterProgress();
      // Compared with the previous reading, so the progress may stand still but never fall.
      EXPECT_GE(p, last);
      EXPECT_LE(p, 1.0f);
      last = p;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
    thread.requestTerminate();
    thread.waitForEnd();
    EXPECT_LE(thread.filterProgress(), 1.0f);
    // The run may have been complete before the stop took effect; then its pixels must be the
    // engine's. A stopped run makes no promise about the output, so nothing is compared.
    if (thread.success) {
      EXPECT_TRUE(samePixels(output, expected));
    }
  }
  EXPECT_TRUE(lockFreeForOthers());
}

} // namespace

namespace {

// -999 marks a level that was never written. It starts in each slot, so a failed run can be told
// from one that computed its levels.
struct FrequencyRun {
  float low[3] = {-999.0f, -999.0f, -999.0f};
  float high[3] = {-999.0f, -999.0f, -999.0f};
  bool success = false;
};

FrequencyRun runFrequencyImages(const Image &source, Image *const components[3], bool combined, bool profileMode) {
  ThreadSources sources;
  FrequencyRun run;
  ZEThread thread(ZEThread::FrequencyImages, *sources.profile, sources.preset);
  // The start method takes a non-const pointer, hence the cast. The worker writes the levels
  // straight into `run`, which is declared before the thread and so outlives it.
  thread.startFrequencyImages(const_cast<Image *>(&source), components, combined, profileMode, run.low, run.high);
  ProgressTrace trace;
  trace.follow(thread);
  // Valid only after follow() has seen the end of the thread; the same holds for the levels.
  run.success = thread.success;
  EXPECT_TRUE(ProgressTrace::nonDecreasing(trace.filter));
  for (float p : trace.profile)
    EXPECT_EQ(p, 0.0f);
  // A run that failed need not reach 1, so the end value is checked after a success alone.
  if (run.success) {
    EXPECT_EQ(trace.filter.back(), 1.0f);
  }
  return run;
}

bool levelsComputed(const FrequencyRun &run) {
  // One slot that is still -999, infinite or NaN is enough to fail, because each of the three low
  // and high pairs has to be filled.
  for (int k = 0; k < 3; ++k)
    if (run.low[k] == -999.0f || run.high[k] == -999.0f || !std::isfinite(run.low[k]) || !std::isfinite(run.high[k]))
      return false;
  return true;
}

TEST(ZEThreadFrequencyImages, FillsOneComponentAndItsLevels) {
  Image source;
  makeSyntheticImage(source, 128, 96, kSampleFloat, false, false);
  source.updateChecksum();
  for (int channel = 0; channel < 3; ++channel) {
    SCOPED_TRACE(channel);
    Image component;
    Image *components[3] = {nullptr, nullptr, nullptr};
    // The null slots tell the run which components not to compute: with channel 1 only the middle
    // one is filled.
    components[channel] = &component;
    const FrequencyRun run = runFrequencyImages(source, components, false, false);
    ASSERT_TRUE(run.success);
    EXPECT_TRUE(component.hasPixels);
    EXPECT_EQ(component.width, 128);
    EXPECT_EQ(component.height, 96);
    EXPECT_EQ(component.sampleType, kSampleFloat);
    // A single component without combining comes out as a colour image; the combined run below
    // gives grey ones instead.
    EXPECT_FALSE(component.gray);
    EXPECT_TRUE(levelsComputed(run));
  }
}

TEST(ZEThreadFrequencyImages, CombinedComponentsGetLevelsOverAllThree) {
  Image source;
  makeSyntheticImage(source, 128, 96, kSampleFloat, false, false);
  source.updateChecksum();
  for (bool profileMode : {false, true}) {
    SCOPED_TRACE(profileMode);
    Image y, cr, cb;
    // The slot order is y, cr, cb; the run tells the components apart by their position.
    Image *components[3] = {&y, &cr, &cb};
    const FrequencyRun run = runFrequencyImages(source, components, true, profileMode);
    ASSERT_TRUE(run.success);
    for (Image *c : components) {
      EXPECT_TRUE(c->hasPixels);
      EXPECT_TRUE(c->gray);
    }
    EXPECT_TRUE(levelsComputed(run));
  }
}

TEST(ZEThreadFrequencyImages, LevelsComeFromTheFirstPresentComponent) {
  Image source;
  makeSyntheticImage(source, 128, 96, kSampleFloat, false, false);
  source.updateChecksum();
  Image cr, cb;
  // Slot 0 is empty, so cr is the first component present. If cb had a part in the levels, this
  // run would differ from the one with cr alone.
  Image *both[3] = {nullptr, &cr, &cb};
  const FrequencyRun fromBoth = runFrequencyImages(source, both, false, false);
  Image crOnly;
  Image *single[3] = {nullptr, &crOnly, nullptr};
  const FrequencyRun fromCr = runFrequencyImages(source, single, false, false);
  ASSERT_TRUE(fromBoth.success && fromCr.success);
  for (int k = 0; k < 3; ++k) {
    // Exact equality is right here, since both runs should do the same arithmetic on the same
    // component.
    EXPECT_EQ(fromBoth.low[k], fromCr.low[k]);
    EXPECT_EQ(fromBoth.high[k], fromCr.high[k]);
  }
}

TEST(ZEThreadFrequencyImages, SmallSourceFailsAndLeavesTheLevels) {
  Image source;
  // At 40 x 40 the source is too small, so the run must fail before it writes any level.
  makeSyntheticImage(source, 40, 40, kSampleFloat, false, false);
  Image component;
  Image *components[3] = {&component, nullptr, nullptr};
  const FrequencyRun run = runFrequencyImages(source, components, false, false);
  EXPECT_FALSE(run.success);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(run.low[k], -999.0f);
}

TEST(ZEThreadFrequencyImages, WaitsForTheEngineRunLock) {
  Image source;
  makeSyntheticImage(source, 128, 96, kSampleFloat, false, false);
  ThreadSources sources;
  Image component;
  Image *components[3] = {&component, nullptr, nullptr};
  // The worker writes into these arrays, so they have to live until the wait below has seen the
  // end of the run.
  float low[3], high[3];
  ASSERT_TRUE(engineRunLock()->tryEnterFor(0));
  ZEThread thread(ZEThread::FrequencyImages, *sources.profile, sources.preset);
  thread.startFrequencyImages(&source, components, false, false, low, high);
  // Without a time limit the step waits for the lock, so nothing is computed while it is held.
  EXPECT_FALSE(thread.waitForEnd(100));
  EXPECT_FALSE(component.hasPixels);
  // Has to come before the wait without a limit, or the test and its worker would wait for each
  // other for good.
  engineRunLock()->leave();
  thread.waitForEnd();
  EXPECT_TRUE(thread.success);
  EXPECT_TRUE(lockFreeForOthers());
}

} // namespace

namespace {

// Small, single-plane and out-of-range sources reach the engine as they are and give its results:
// the filter refuses sources under 48 pixels, grey sources filter into grey outputs, and float
// samples outside 0..255 still give finite levels.
TEST(ZEThreadUnusualSources, ReachTheEngineUnchanged) {
  ThreadSources sources;
  {
    Image tiny, output;
    makeSyntheticImage(tiny, 40, 40, kSampleUInt16, false, false);
    ZEThread thread(ZEThread::Filter, *sources.profile, sources.preset);
    thread.startPreviewFilter(0, &tiny, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
    thread.waitForEnd();
    EXPECT_FALSE(thread.success);
    // The engine itself refuses this source, yet the units of the step count as done. A reserved
    // code, by contrast, leaves the progress at 0, so a value of 1 alone does not mean success.
    EXPECT_EQ(thread.filterProgress(), 1.0f);
  }
  {
    Image grey, output, expected;
    makeSyntheticImage(grey, 128, 96, kSampleUInt16, true, false);
    ZEThread thread(ZEThread::Filter, *sources.profile, sources.preset);
    thread.startPreviewFilter(0, &grey, nullptr, &output, kSampleUInt16, nullptr, kNoComponents, false);
    thread.waitForEnd();
    ASSERT_TRUE(thread.success);
    // The grey layout has to carry over to the output and must not be widened to three planes.
    EXPECT_TRUE(output.gray);
    filterDirectly(sources, grey, expected);
    EXPECT_TRUE(samePixels(output, expected));
  }
  {
    Image wide;
    makeSyntheticImage(wide, 128, 96, kSampleFloat, false, false);
    // Stretches the samples by 4 and shifts them down by 300: 0 becomes -300, 75 becomes 0 and 255
    // becomes 720. Source values below 75 or above 138.75 thus leave the range 0..255.
    for (int p = 0; p < 3; ++p) {
      float *plane = reinterpret_cast<float *>(wide.planes[p]);
      for (int64_t k = 0; k < wide.width * wide.height; ++k)
        plane[k] = plane[k] * 4.0f - 300.0f;
    }
    // The pixels were changed directly in the planes, so the checksum has to be renewed to match
    // them.
    wide.updateChecksum();
    Image component;
    Image *components[3] = {&component, nullptr, nullptr};
    const FrequencyRun run = runFrequencyImages(wide, components, false, false);
    EXPECT_TRUE(run.success);
    EXPECT_TRUE(levelsComputed(run));
  }
}

} // namespace
