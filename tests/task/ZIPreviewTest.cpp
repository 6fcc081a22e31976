// ZIPreview on the real engine: widening to whole blocks and cropping back, selection, pass-through,
// refused and out-of-frame requests.
#include "task/ZIPreview.h"

#include "engine/foundation/Checksums.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "task/CustomEventType.h"
#include "tests/task/PreviewFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

/// The engine's filter of the `area` rectangle of `frame`, with the task's profile (sample dropped)
/// and current parameters, as the preview's thread runs it.
void filterDirectly(ZITask &task, const QRect &area, Image &out) {
  // The profile and parameters are copied, so dropping the sample image changes the copy and
  // leaves the task's own profile with its sample.
  DeviceNoiseProfile profile;
  profile.copyFrom(*task.profile);
  profile.dropSampleImage();
  UserFilterParameters params;
  // A raw byte copy, which holds only as long as the parameter type stays trivially copyable.
  std::memcpy(&params, &task.currentVariant->params(), sizeof(params));
  // Declared after the two objects whose addresses it is given, so it is destroyed before them.
  NoiseEngine engine;
  engine.setProfile(&profile);
  engine.setFilterParameters(&params);
  engine.setBaseTable(&baseChannelSettings);
  Image source;
  task.source->copyRectTo(area.x(), area.y(), area.width(), area.height(), source, kSampleFloat);
  ASSERT_TRUE(engine.filter(source, source, out, kSampleUInt8, nullptr, nullptr, nullptr, false));
}

/// `crop` equals the rectangle `inner` (in `whole`'s coordinates, `whole` covering `outer`).
bool sameAsCrop(const Image &crop, const Image &whole, const QRect &outer, const QRect &inner) {
  // Equal size and sample type are settled first, because the row compare below uses the crop's
  // width and sample size for both images.
  if (crop.width != inner.width() || crop.height != inner.height() || crop.sampleType != whole.sampleType)
    return false;
  const int64_t bps = crop.bytesPerSample;
  for (int p = 0; p < (crop.gray ? 1 : 3); ++p)
    for (int64_t y = 0; y < crop.height; ++y) {
      const uint8_t *a = crop.planes[p] + y * crop.width * bps;
      // Moves `inner` into the coordinates of `whole`, then to a row-major sample index. For the
      // 40 x 30 rectangle at (20, 10) of a 128 x 96 image, row 0 starts at sample 10 * 128 + 20 =
      // 1300.
      const uint8_t *b = whole.planes[p] + ((inner.y() - outer.y() + y) * whole.width + inner.x() - outer.x()) * bps;
      if (std::memcmp(a, b, static_cast<size_t>(crop.width * bps)) != 0)
        return false;
    }
  return true;
}

// The preview keeps its state, such as the result cache, between calls of run(). It is declared
// after the task fixture and thus destroyed first, while the task it was given still exists.
class ZIPreviewGeometry : public testing::Test {
protected:
  /// Starts the request, notes the processing rectangle and waits for its answer.
  bool run(const QRect &rect, int channel) {
    PreviewSignalLog log(preview);
    preview.startPreview(&fixture.task, rect, channel);
    // Read as soon as the start returns: the rectangle is settled by startPreview itself, not by
    // the answer.
    processing = preview.processingRect();
    if (!waitUntil([&] { return !log.finished().empty(); }))
      return false;
    answers = log.finished();
    return true;
  }
  PreviewTask fixture;
  ZIPreview preview;
  QRect processing;
  std::vector<std::string> answers;
};

} // namespace

TEST_F(ZIPreviewGeometry, RectanglesAreWidenedToWholeBlocksAndCroppedBack) {
  const int64_t b = fixture.task.engine->previewTileSide(false);
  // `b` is the divisor of the remainder checks below, so zero has to end the test here.
  ASSERT_GT(b, 0);
  struct Case {
    const char *name;
    QRect rect;
    int channel;
    bool widened;
    QRect expectedResult; ///< the request clipped to the frame
  };
  // In channel 0 the 40 pixel wide request is widened, while the 100 x 100 one and the 60 x 60
  // rest of the negative origin are processed as they are. Clipping to the 256 x 192 frame leaves
  // 256 - 220 = 36 columns and 192 - 160 = 32 rows at the far corner, and a width of 90 from x =
  // -30 leaves 60.
  const Case cases[] = {
      {"40 x 100 channel 0", QRect(70, 30, 40, 100), 0, true, QRect(70, 30, 40, 100)},
      {"100 x 100 channel 0", QRect(50, 40, 100, 100), 0, false, QRect(50, 40, 100, 100)},
      {"100 x 100 channel 1", QRect(50, 40, 100, 100), 1, true, QRect(50, 40, 100, 100)},
      {"nearly the whole frame channel 2 (in place)", QRect(0, 0, 250, 180), 2, true, QRect(0, 0, 250, 180)},
      {"right and bottom edges", QRect(220, 160, 100, 100), 3, true, QRect(220, 160, 36, 32)},
      {"negative origin", QRect(-30, -20, 90, 80), 0, false, QRect(0, 0, 60, 60)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(c.rect, c.channel));
    EXPECT_EQ(answers, (std::vector<std::string>{finishedOk(fixture.stamp())}));
    EXPECT_EQ(preview.resultRect(), c.expectedResult);
    if (c.widened) {
      EXPECT_EQ(processing.left() % b, 0);
      EXPECT_EQ(processing.top() % b, 0);
      // QRect::right() is the last column inside, left + width - 1, so a block boundary lies at
      // right + 1. The frame edge, column 255 or row 191, may cut a block short, which is why it
      // is accepted as well.
      EXPECT_TRUE(processing.right() == 255 || (processing.right() + 1) % b == 0);
      EXPECT_TRUE(processing.bottom() == 191 || (processing.bottom() + 1) % b == 0);
      EXPECT_TRUE(processing.contains(c.expectedResult));
      EXPECT_LE(processing.right(), 255);
      EXPECT_LE(processing.bottom(), 191);
    } else {
      EXPECT_EQ(processing, c.expectedResult);
    }
    const Image &filtered = preview.filteredResult();
    ASSERT_TRUE(filtered.hasPixels);
    EXPECT_EQ(filtered.width, c.expectedResult.width());
    EXPECT_EQ(filtered.height, c.expectedResult.height());
    EXPECT_EQ(filtered.sampleType, kSampleUInt8);
    EXPECT_FALSE(filtered.gray);
    // The crop takes the right pixels out of the filtered blocks.
    Image whole;
    // The reference is filtered over the processing rectangle, not the result, because that is the
    // area the preview ran on before cropping.
    filterDirectly(fixture.task, processing, whole);
    EXPECT_TRUE(sameAsCrop(filtered, whole, processing, c.expectedResult));
    const Image &component = preview.componentResult();
    if (c.channel == 0) {
      EXPECT_FALSE(component.hasPixels);
    } else {
      ASSERT_TRUE(component.hasPixels);
      EXPECT_EQ(component.width, c.expectedResult.width());
      EXPECT_EQ(component.height, c.expectedResult.height());
      EXPECT_EQ(component.sampleType, kSampleFloat);
      EXPECT_FALSE(component.gray);
    }
  }
}

TEST(ZIPreviewAssist, GreySourceGivesOneWorkImageAndASinglePlaneComponent) {
  for (bool grey : {true, false}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    PreviewTask fixture(128, 96, kSampleUInt8, grey);
    ZIPreview preview;
    PreviewSignalLog log(preview);
    preview.startPreview(&fixture.task, QRect(10, 10, 60, 50), 4);
    // The work images are looked at before any wait, so startPreview has to have set them up by
    // the time it returns. Grey has one plane and leaves slots 1 and 2 null; colour fills the
    // three.
    ASSERT_NE(preview.assistWorkImage(0), nullptr);
    EXPECT_EQ(preview.assistWorkImage(1) == nullptr, grey);
    EXPECT_EQ(preview.assistWorkImage(2) == nullptr, grey);
    ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
    EXPECT_EQ(log.finished(), (std::vector<std::string>{finishedOk(fixture.stamp())}));
    const Image &component = preview.componentResult();
    ASSERT_TRUE(component.hasPixels);
    EXPECT_EQ(component.gray, grey);
    EXPECT_EQ(component.width, 60);
    EXPECT_EQ(component.height, 50);
    EXPECT_EQ(component.sampleType, kSampleFloat);
    EXPECT_EQ(preview.filteredResult().width, 60);
  }
}

TEST(ZIPreviewRequests, AreaOutsideTheSelectionIsAnsweredWithoutAThread) {
  PreviewTask fixture;
  fixture.task.maskImage->allocate(256, 192, kSampleUInt8, true, false, false);
  // The selection covers columns and rows 10 to 59, so the request starting at (150, 100) shares
  // no pixel with it.
  fixture.task.maskRect = QRect(10, 10, 50, 50);
  ZIPreview preview;
  PreviewSignalLog log(preview);
  preview.startPreview(&fixture.task, QRect(150, 100, 80, 80), 1);
  EXPECT_FALSE(preview.isRunning());
  EXPECT_TRUE(log.finished().empty()); // through the posted event
  ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
  EXPECT_EQ(log.finished(), (std::vector<std::string>{finishedOk(fixture.stamp())}));
  EXPECT_EQ(preview.threadStartCount(), 0);
  EXPECT_FALSE(preview.filteredResult().hasPixels);
  EXPECT_FALSE(preview.componentResult().hasPixels);
  EXPECT_FLOAT_EQ(log.progress.back(), 1.0f);

  // A request that overlaps the selection is filtered there only.
  log.names.clear();
  preview.startPreview(&fixture.task, QRect(40, 30, 100, 100), 0);
  ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
  // Columns 40 to 59 and rows 30 to 59 are common to request and selection, hence 20 x 30.
  EXPECT_EQ(preview.resultRect(), QRect(40, 30, 20, 30));
  EXPECT_EQ(preview.filteredResult().width, 20);
  EXPECT_EQ(preview.filteredResult().height, 30);
  EXPECT_EQ(preview.threadStartCount(), 1);
}

TEST(ZIPreviewRequests, RenderedEightBitOutputIsCopiedForChannelZero) {
  PreviewTask fixture(128, 96, kSampleUInt8);
  ASSERT_TRUE(fixture.task.output.render(*fixture.task.engine, *fixture.task.source, kSampleUInt8));
  ASSERT_TRUE(fixture.task.output.isRendered());
  ZIPreview preview;
  PreviewSignalLog log(preview);
  const QRect rect(20, 10, 40, 30);
  preview.startPreview(&fixture.task, rect, 0);
  ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
  EXPECT_EQ(log.finished(), (std::vector<std::string>{finishedOk(fixture.stamp())}));
  EXPECT_EQ(preview.threadStartCount(), 0);
  const Image &out = fixture.task.output.image();
  EXPECT_TRUE(sameAsCrop(preview.filteredResult(), out, QRect(0, 0, 128, 96), rect));
  // Other channels are filtered.
  log.names.clear();
  // The log was cleared because the old answer would satisfy the wait below at once.
  preview.startPreview(&fixture.task, rect, 1);
  ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
  EXPECT_EQ(preview.threadStartCount(), 1);

  // Under a host selection the copy is the result's rectangle, as a filtered run would give it.
  fixture.task.maskImage->allocate(30, 40, kSampleUInt8, true, false, false);
  fixture.task.maskRect = QRect(35, 0, 30, 40);
  log.names.clear();
  preview.startPreview(&fixture.task, rect, 0);
  ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
  EXPECT_EQ(log.finished(), (std::vector<std::string>{finishedOk(fixture.stamp())}));
  // Still the one thread of the channel 1 request: the count adds up over the preview's life, and
  // this copy added none.
  EXPECT_EQ(preview.threadStartCount(), 1);
  // The selection spans columns 35 to 64 and rows 0 to 39, the request columns 20 to 59 and rows
  // 10 to 39, so they share 25 columns and 30 rows.
  const QRect inside(35, 10, 25, 30);
  ASSERT_EQ(preview.resultRect(), inside);
  EXPECT_EQ(preview.filteredResult().width, inside.width());
  EXPECT_EQ(preview.filteredResult().height, inside.height());
  EXPECT_TRUE(sameAsCrop(preview.filteredResult(), out, QRect(0, 0, 128, 96), inside));
  // With no pixels of the selection in the rectangle the answer is the empty one.
  fixture.task.maskRect = QRect(100, 60, 20, 20);
  log.names.clear();
  preview.startPreview(&fixture.task, rect, 0);
  ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
  EXPECT_EQ(log.finished(), (std::vector<std::string>{finishedOk(fixture.stamp())}));
  // The selection now starts at column 100, past the request's last column 59. The result
  // rectangle must be reset, or that of the previous copy would remain visible.
  EXPECT_TRUE(preview.resultRect().isEmpty());
  EXPECT_FALSE(preview.filteredResult().hasPixels);
  EXPECT_EQ(preview.threadStartCount(), 1);
}

TEST(ZIPreviewRequests, RefusedAndEmptyRequests) {
  PreviewTask fixture;
  ZIPreview preview;
  struct Case {
    const char *name;
    ZITask *task;
    QRect rect;
    int channel;
    std::string answer;
  };
  ZITask withoutSource;
  // A bad channel, a null task or a task without source is refused with "finished 0 0"; a valid
  // request that merely covers no frame pixel succeeds and carries the task's stamp. The rectangle
  // at x = -100 with width 64 ends at column -37, left of the frame.
  const Case cases[] = {
      {"channel -1", &fixture.task, QRect(0, 0, 64, 64), -1, "finished 0 0"},
      {"channel 5", &fixture.task, QRect(0, 0, 64, 64), 5, "finished 0 0"},
      {"no task", nullptr, QRect(0, 0, 64, 64), 0, "finished 0 0"},
      {"no source frame", &withoutSource, QRect(0, 0, 64, 64), 0, "finished 0 0"},
      {"outside the frame", &fixture.task, QRect(300, 200, 64, 64), 0, finishedOk(fixture.stamp())},
      {"left of the frame", &fixture.task, QRect(-100, 0, 64, 64), 2, finishedOk(fixture.stamp())},
      {"null rectangle", &fixture.task, QRect(), 1, finishedOk(fixture.stamp())},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PreviewSignalLog log(preview);
    preview.startPreview(c.task, c.rect, c.channel);
    ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
    EXPECT_EQ(log.finished(), (std::vector<std::string>{c.answer}));
    EXPECT_FALSE(preview.filteredResult().hasPixels);
  }
  EXPECT_EQ(preview.threadStartCount(), 0);
}

TEST(ZIPreviewRequests, DescriptionAndItsChecksum) {
  ZIPreview fresh;
  const int32_t zeros[ZIPreview::kDescriptionInts] = {};
  EXPECT_EQ(fresh.descriptionChecksum(), blockChecksum(zeros, sizeof(zeros)));
  PreviewTask fixture;
  PreviewSignalLog log(fresh);
  fresh.startPreview(&fixture.task, QRect(-8, 4, 100, 60), 2);
  ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
  const int32_t *d = fresh.requestDescription();
  DeviceNoiseProfile dropped;
  dropped.copyFrom(*fixture.task.profile);
  // The description holds the checksum of the profile without its sample image, so the sample is
  // dropped before the checksum is read.
  dropped.dropSampleImage();
  // The rectangle entries are the clipped request: x = -8 with width 100 becomes 0 with width 92,
  // while y = 4 and height 60 stay. The order matters, since the checksum runs over these integers
  // as one block.
  const int32_t expected[ZIPreview::kDescriptionInts] = {
      int32_t(fixture.stamp()),
      5,
      int32_t(dropped.checksum),
      int32_t(fixture.task.currentVariant->params().effectiveChecksum()),
      0,
      4,
      92,
      60,
      2};
  EXPECT_TRUE(std::equal(expected, expected + ZIPreview::kDescriptionInts, d));
  EXPECT_EQ(fresh.descriptionChecksum(), blockChecksum(expected, sizeof(expected)));
}

TEST(CustomEventTypeTest, RegistersOncePerClassStatic) {
  int type = 0;
  // Zero marks a type not yet registered: the first call fills it in, and a repeat leaves the
  // number alone.
  registerCustomEventType(&type);
  EXPECT_GE(type, int(QEvent::User));
  EXPECT_LE(type, int(QEvent::MaxUser));
  const int first = type;
  registerCustomEventType(&type);
  EXPECT_EQ(type, first);
  int other = 0;
  registerCustomEventType(&other);
  EXPECT_NE(other, first);
  registerCustomEventType(nullptr);

  ZIPreview a;
  const int previewType = CopyPreviewEvent::eventType();
  EXPECT_NE(previewType, 0);
  ZIPreview b;
  EXPECT_EQ(CopyPreviewEvent::eventType(), previewType);
  // A stray event of the type with an old id reports a failure; other events go to the base class.
  PreviewSignalLog log(a);
  QCoreApplication::postEvent(&a, new CopyPreviewEvent(a.previewId() - 1));
  QCoreApplication::postEvent(&a, new QEvent(QEvent::User));
  // Delivers the queued events right here, so no wait is needed. The failure stands for the event
  // with the old id; the plain user event must add no answer.
  QCoreApplication::sendPostedEvents(&a);
  EXPECT_EQ(log.finished(), (std::vector<std::string>{"finished 0 0"}));
}

TEST_F(ZIPreviewGeometry, ResultsDoNotDependOnTheThreadCount) {
  // The thread count is a process-wide setting, so it is kept here and put back at the end for
  // later tests.
  const int64_t saved = processorThreadCount();
  Image firstFiltered;
  Image firstComponent;
  for (int64_t threads : {int64_t(1), int64_t(2), int64_t(5)}) {
    SCOPED_TRACE(threads);
    setProcessorThreadCount(threads);
    // A new preview per count starts with an empty cache; a shared one would answer the second and
    // third pass with the stored first result and prove nothing.
    ZIPreview fresh;
    PreviewSignalLog log(fresh);
    fresh.startPreview(&fixture.task, QRect(30, 20, 150, 120), 3);
    ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
    ASSERT_EQ(log.finished(), (std::vector<std::string>{finishedOk(fixture.stamp())}));
    // The one-thread run, first in the list, is the reference. Its images are copied because
    // `fresh` is destroyed at the end of the pass.
    if (threads == 1) {
      firstFiltered.copyFrom(fresh.filteredResult());
      firstComponent.copyFrom(fresh.componentResult());
      continue;
    }
    EXPECT_TRUE(samePixels(fresh.filteredResult(), firstFiltered));
    EXPECT_TRUE(samePixels(fresh.componentResult(), firstComponent));
  }
  setProcessorThreadCount(saved);
}
