// Thread records built from module kernel limits, reduction group limits and the directional launch choice.
#include "engine/gpu/GPUThreadRecord.h"
#include "tests/support/ScriptedGpuApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The value the fill functions below write as each kernel limit. A test must change it before
// calling build(), and TearDown puts 1024 back so that no test inherits another's limit.
uint64_t g_limit = 1024;

// Views the struct as an array of 64-bit words, so each limit gets the same value without being
// named. This works only while the struct holds nothing but 64-bit fields; a narrower one would
// receive part of a word.
void fillMath(GPUMathKernelLimits &limits) {
  uint64_t *words = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    words[i] = g_limit;
}
void fillFilter(GPUFilterKernelLimits &limits) {
  uint64_t *words = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    words[i] = g_limit;
}
void fillMotion(GPUMotionKernelLimits &limits) {
  uint64_t *words = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    words[i] = g_limit;
}
// Registered by address in SetUp, so it has to live until TearDown clears both registrations.
const GPUKernelLimitSource kFakeModules{fillMath, fillFilter, fillMotion};

// Lets unique_ptr hand records back through destroyGPUThreadRecord instead of plain delete.
struct RecordDeleter {
  void operator()(GPUThreadRecord *record) const { destroyGPUThreadRecord(record); }
};
using RecordPtr = std::unique_ptr<GPUThreadRecord, RecordDeleter>;

// Builds real thread records on scripted APIs, index 0 for CUDA and 1 for OpenCL, with both taking
// their kernel limits from the fake modules. The sources, the byte-store switch, the launch tables
// and g_limit outlive a single test, so TearDown resets them all.
class GpuThreadRecordTest : public ::testing::Test {
protected:
  void SetUp() override {
    setGPUKernelLimitSource(0, &kFakeModules);
    setGPUKernelLimitSource(1, &kFakeModules);
  }
  void TearDown() override {
    setGPUKernelLimitSource(0, nullptr);
    setGPUKernelLimitSource(1, nullptr);
    setGPUByteStoresForTesting(true);
    setDirectionalLaunchTablesForTesting(nullptr);
    g_limit = 1024;
  }

  // The scope covers only the creation and ends on return, so the tests use the finished record
  // outside it.
  RecordPtr build(int api) {
    ScopedGpuApi scope(api, api == 0 ? static_cast<GPUApi *>(&m_cuda) : &m_openCL);
    return RecordPtr(createGPUThreadRecord(api));
  }

  ScriptedGpuApi m_cuda{0, {ScriptedDevice()}};
  ScriptedGpuApi m_openCL{1, {ScriptedDevice()}};
};

// A limit of 1024 lies above most caps, so the capped fields show the cap itself, such as 256 or
// 700. The divided fields show the quotient: 1024 / 16 = 64 and 1024 / 32 = 32.
TEST_F(GpuThreadRecordTest, ClampsOfTheLimits) {
  RecordPtr record = build(0);
  EXPECT_EQ(record->clearGroupLimit, 1024u);
  EXPECT_EQ(record->conversionGroupLimit, 256u);
  EXPECT_EQ(record->squareGroupLimit, 256u);
  EXPECT_EQ(record->downsampleGroupLimit, 1024u);
  EXPECT_EQ(record->upsampleVariantGroupLimit, 1024u);
  EXPECT_EQ(record->tileWidth2D, 128u);
  EXPECT_EQ(record->tileHeight2D, 16u);
  EXPECT_EQ(record->rowGroupLimit, 256u);
  EXPECT_EQ(record->rowGroupLimitWide, 512u);
  EXPECT_EQ(record->directionalGroupLimit, 256u);
  EXPECT_EQ(record->motionWord0, 1024u);
  EXPECT_EQ(record->motionWord1, 1024u);
  EXPECT_EQ(record->motionWord2By16, 64u);
  EXPECT_EQ(record->motionWord19By32, 32u);
  EXPECT_EQ(record->motionGroupLimit, 256u);
  EXPECT_EQ(record->motionLimit, 700u);
  EXPECT_EQ(record->wideClearAllowed, 1);
  EXPECT_EQ(record->filterFlag1, 1);
  EXPECT_EQ(record->filterFlag2, 1);

  // 100 lies below the caps checked here, so it must come through unchanged: min(100, 128) = 100
  // for the tile width and min(100, 512) = 100 for the wide row limit.
  g_limit = 100;
  record = build(1);
  EXPECT_EQ(record->conversionGroupLimit, 100u);
  EXPECT_EQ(record->tileWidth2D, 100u);
  EXPECT_EQ(record->rowGroupLimitWide, 100u);
  EXPECT_EQ(record->motionGroupLimit, 100u);
}

TEST_F(GpuThreadRecordTest, ConstantsOfEachApi) {
  struct Case {
    int api;
    uint64_t temporalMode;
    uint8_t cudaVariants;
    uint64_t motionWidth;
  };
  for (const Case &c : {Case{1, 0, 0, 64}, Case{0, 2, 1, 32}}) {
    SCOPED_TRACE(c.api);
    RecordPtr record = build(c.api);
    EXPECT_EQ(record->apiIndex, c.api);
    EXPECT_EQ(record->apiIndexWide, uint64_t(c.api));
    EXPECT_EQ(record->temporalMode, c.temporalMode);
    EXPECT_EQ(record->cudaVariants, c.cudaVariants);
    EXPECT_EQ(record->motionOp22Width, c.motionWidth);
    EXPECT_EQ(record->motionOp23Width, c.motionWidth);
    EXPECT_EQ(record->motionOp19Width, 32u);
  }
  // The switch has to be set before the record is built, as the flag is checked on a new record.
  setGPUByteStoresForTesting(false);
  EXPECT_EQ(build(1)->filterFlag1, 0);
  // Null must be accepted; the check is simply that the call returns.
  destroyGPUThreadRecord(nullptr);
}

// 65536 still belongs to the small range and 65537 is the first large value. Only CUDA changes
// there, from 32 to 128; OpenCL stays at 64.
TEST_F(GpuThreadRecordTest, ReductionGroupLimits) {
  RecordPtr cuda = build(0);
  RecordPtr openCL = build(1);
  EXPECT_EQ(reductionGroupLimit(*cuda, 65536), 32u);
  EXPECT_EQ(reductionGroupLimit(*cuda, 65537), 128u);
  EXPECT_EQ(reductionGroupLimit(*openCL, 65536), 64u);
  EXPECT_EQ(reductionGroupLimit(*openCL, 65537), 64u);
}

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Mode starts at -1, which no test expects, so a classification that leaves it unset fails.
struct Choice {
  int mode = -1;
  int dx = 0;
  int dy = 0;
  int64_t param1 = 0;
  int64_t param2 = 0;
};

// Gathers the output references into one value. The angle sits between dx and dy in the argument
// list, so keep that order when editing the call.
Choice classify(const GPUThreadRecord &record, int64_t width, int64_t height, int64_t radius, double angle) {
  Choice choice;
  classifyDirectionAngle(record, width, height, radius, choice.mode, choice.dx, angle, choice.dy, choice.param1,
                         choice.param2);
  return choice;
}

// The tuned entries of the examples; every other entry sends its direction to the general kernel.
DirectionalLaunchTable exampleTable(bool cuda) {
  // A minimum radius of -1 marks an entry as untuned at every radius.
  DirectionalLaunchTable table = uniformDirectionalLaunchTable({-1, 0, 0});
  if (cuda) {
    // The indices are direction, then size point; the values are minimum radius, param1 and
    // param2. This entry therefore applies from radius 16 upward.
    table.entries[0][0] = DirectionalLaunchEntry{16, 256, 8};  // (2, 1) at 79 x 39
    table.entries[1][0] = DirectionalLaunchEntry{8, 64, 8};    // (1, 1) at 79 x 39
    table.entries[1][37] = DirectionalLaunchEntry{2, 128, 16}; // (1, 1) at 1039 x 1039
  }
  return table;
}

TEST_F(GpuThreadRecordTest, DirectionalChoicesOnTheTestTable) {
  // Static because the tables are registered by address and must stay valid until TearDown
  // unregisters them.
  static const DirectionalLaunchTable tables[2] = {exampleTable(true), exampleTable(false)};
  setDirectionalLaunchTablesForTesting(tables);
  RecordPtr cuda = build(0);
  RecordPtr openCL = build(1);
  const double atan21 = std::atan2(1.0, 2.0);

  struct Case {
    const GPUThreadRecord *record;
    int64_t width, height, radius;
    double angle;
    int mode;
    int dx, dy;
    int64_t param1, param2;
  };
  // The rows sit on both sides of each boundary: 383 x 384 = 147,072 pixels is below the OpenCL
  // bound while 384 x 384 = 147,456 is not, and radius 16 reaches the first entry's minimum where
  // 15 falls short.
  const Case cases[] = {
      // Radius-1 diagonals: CUDA at any size, OpenCL only below 147,456 pixels.
      {cuda.get(), 4000, 4000, 1, 45 * kDegree, 3, 0, 0, 0, 0},
      {cuda.get(), 100, 100, 1, 135 * kDegree, 4, 0, 0, 0, 0},
      {openCL.get(), 383, 384, 1, 45 * kDegree, 3, 0, 0, 0, 0},
      {openCL.get(), 384, 384, 1, 45 * kDegree, 0, 0, 0, 0, 0},
      // Not one of the 14 directions.
      {cuda.get(), 79, 39, 20, 30 * kDegree, 0, 0, 0, 0, 0},
      // The three examples.
      {cuda.get(), 79, 39, 16, atan21, 1, 2, 1, 256, 8},
      {cuda.get(), 79, 39, 15, atan21, 0, 0, 0, 0, 0},
      {cuda.get(), 79, 39, 8, 45 * kDegree, 2, 1, 1, 64, 8},
      {openCL.get(), 79, 39, 24, atan21, 0, 0, 0, 0, 0},
      // 1000 x 1000 takes width 1039 and, among its five heights, 1039.
      {cuda.get(), 1000, 1000, 2, 45 * kDegree, 2, 1, 1, 128, 16},
      {cuda.get(), 1000, 1000, 1, 45 * kDegree, 3, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " r" << c.radius << " a" << c.angle / kDegree);
    const Choice choice = classify(*c.record, c.width, c.height, c.radius, c.angle);
    EXPECT_EQ(choice.mode, c.mode);
    // Only the tuned modes are checked for step and parameters; the zeros in the other rows are
    // placeholders.
    if (c.mode == 1 || c.mode == 2) {
      EXPECT_EQ(choice.dx, c.dx);
      EXPECT_EQ(choice.dy, c.dy);
      EXPECT_EQ(choice.param1, c.param1);
      EXPECT_EQ(choice.param2, c.param2);
    }
  }
}

// The shipped tables tune only CUDA's two examples at 79 x 39, from their smallest radii; every
// other entry, and OpenCL throughout, keeps the general kernel (or the radius-1 diagonals).
TEST_F(GpuThreadRecordTest, ShippedTablesTuneOnlyTheExamples) {
  // No test tables are registered here, so these records classify with the shipped ones.
  RecordPtr records[2] = {build(0), build(1)};
  const DirectionalLaunchTable expected[2] = {exampleTable(true), exampleTable(false)};
  for (int api = 0; api < 2; ++api)
    for (int direction = 0; direction < kDirectionCount; ++direction) {
      int dx = 0, dy = 0;
      directionStep(direction, dx, dy);
      // Turns the direction's step back into an angle, so classification has to recover the same
      // direction from it.
      const double angle = std::atan2(double(dy), double(dx));
      for (int point = 0; point < kDirectionalSizePoints; ++point) {
        int64_t width = 0, height = 0;
        directionalSizePoint(point, width, height);
        // The test table's third entry (1039 x 1039) is not shipped.
        const DirectionalLaunchEntry entry =
            point == 37 ? DirectionalLaunchEntry{-1, 0, 0} : expected[api].entries[direction][point];
        // The range takes in both minimum radii, 8 and 16, with untuned radii below and tuned ones
        // above.
        for (int64_t radius = 1; radius <= 24; ++radius) {
          SCOPED_TRACE(testing::Message()
                       << "api " << api << " direction " << direction << " point " << point << " radius " << radius);
          const Choice choice = classify(*records[api], width, height, radius, angle);
          if (entry.minRadius == -1 || radius < entry.minRadius) {
            ASSERT_TRUE(choice.mode == 0 || choice.mode == 3 || choice.mode == 4);
            continue;
          }
          // Direction 1, the (1, 1) diagonal, has its own tuned mode 2; the other tuned direction
          // gives mode 1.
          ASSERT_EQ(direction == 1 ? 2 : 1, choice.mode);
          EXPECT_EQ(entry.param1, choice.param1);
          EXPECT_EQ(entry.param2, choice.param2);
        }
      }
    }
}

// Removing the source after SetUp leaves OpenCL without module limits. The caps still apply to the
// default, hence a tile width of 128.
TEST_F(GpuThreadRecordTest, WithoutModulesEveryLimitIsTheDefault) {
  setGPUKernelLimitSource(1, nullptr);
  RecordPtr record = build(1);
  EXPECT_EQ(record->clearGroupLimit, kDefaultKernelLimit);
  EXPECT_EQ(record->rowGroupLimitWide, kDefaultKernelLimit);
  EXPECT_EQ(record->tileWidth2D, 128u);
}

} // namespace
