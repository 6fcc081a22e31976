// GPU error codes and texts, the base device test, allocation records and fault injection.
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "tests/support/ErrorLogCapture.h"
#include "tests/support/ScriptedGpuApi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace {

using ::testing::HasSubstr;

// Checks GPU error handling without a real device, from the packed 32-bit code up to the logged
// line, along with the table of allocation records and the injected faults. Scripted back ends are
// installed per API index through scopes; codes made with GPUError::makeCode are turned into text
// and reported either to the error log or to the detection log that a global pointer names. The
// allocation records, the faults and that pointer outlive a test, so each has to be put back
// before the next one runs. Log texts are counted with countOf where a doubled report has to fail,
// which a plain substring check would let through.
int countOf(const std::string &text, const std::string &part) {
  int count = 0;
  // The search resumes one character after the last match began, so overlapping matches count too:
  // "aa" is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// API 0 gets two devices called Alpha and API 1 only one, so device number 1 exists on the first
// and not on the second. The table of expected texts relies on this difference.
class GpuErrorTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    ScriptedDevice device;
    device.name = "Alpha";
    m_cuda = std::make_unique<ScriptedGpuApi>(0, std::vector<ScriptedDevice>{device, device});
    // The only native text set here. A native code without one, such as -5 on API 1, has to appear
    // as the name of the error kind instead.
    m_cuda->setErrorText(700, "an illegal memory access was encountered");
    m_openCL = std::make_unique<ScriptedGpuApi>(1, std::vector<ScriptedDevice>{device});
    m_scopes.emplace_back(0, m_cuda.get());
    m_scopes.emplace_back(1, m_openCL.get());
  }

  std::unique_ptr<ScriptedGpuApi> m_cuda;
  std::unique_ptr<ScriptedGpuApi> m_openCL;
  // Declared after the two back ends, so it is destroyed first and no scope outlives the object it
  // points to. A list builds each scope in place and does not move it when it grows.
  std::list<ScopedGpuApi> m_scopes;
};

TEST(GpuErrorCode, PacksAndUnpacksEveryField) {
  struct Case {
    uint32_t device, api, kind;
    int32_t native;
  };
  // The native codes include -32768 and 32767, the ends of a signed 16-bit field, to show that the
  // sign survives unpacking.
  const Case cases[] = {{0, 0, 0, 0},
                        {3, 1, gekNativeError, -5},
                        {126, 0, gekNativeError, 700},
                        {127, 1, gekCouldNotCreateTempFile, -32768},
                        {5, 0, gekNativeError, 32767}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.device);
    GPUError error(GPUError::makeCode(c.device, c.api, c.kind, c.native));
    EXPECT_EQ(error.deviceNumber(), c.device);
    EXPECT_EQ(error.apiIndex(), c.api);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.nativeCode(), c.native);
  }
  // Device 3 fills bits 0-6, API 1 is bit 7 (0x80), kind 1 starts at bit 8 (0x100), and -5 is
  // 0xFFFB in the upper half, together 0xFFFB0183.
  EXPECT_EQ(GPUError::makeCode(3, 1, 1, -5), 0xFFFB0183u);
  // Device numbers past the 7 bits name no particular device instead of spilling into the API bit.
  EXPECT_EQ(GPUError::deviceOf(GPUError::makeCode(300, 0, 1)), 127u);
  // Cutting 300 down to 7 bits would have named device 44, a number that could belong to a real
  // device.
  EXPECT_EQ(GPUError::apiIndexOf(GPUError::makeCode(300, 0, 1)), 0u);
  EXPECT_STREQ(gpuErrorKindName(gekNativeError), "gekNativeError");
  EXPECT_STREQ(gpuErrorKindName(gekCouldNotCreateTempFile), "gekCouldNotCreateTempFile");
  EXPECT_STREQ(gpuErrorKindName(200), "?");
}

// With a native text from the back end the line starts "GPU error" and ends in the native code;
// otherwise it starts "Internal" and ends in the kind's name and number. Device 127 prints as "?",
// and a number past the back end's device count gets a quoted placeholder with the API's name.
TEST_F(GpuErrorTextTest, TextsOfTheTable) {
  struct Case {
    uint32_t code;
    const char *text;
  };
  const Case cases[] = {
      {GPUError::makeCode(127, 0, gekNotInitialized), "Internal GPU error at ? (127): gekNotInitialized (2)"},
      {GPUError::makeCode(0, 1, gekNativeError, -5), "Internal GPU error at Alpha (0): gekNativeError (1)"},
      {GPUError::makeCode(0, 0, gekNativeError, 700),
       "GPU error at Alpha (0): an illegal memory access was encountered (700)"},
      {GPUError::makeCode(3, 0, gekKernelNotFound),
       "Internal GPU error at 'CUDA device #3' (3): gekKernelNotFound (7)"},
      {GPUError::makeCode(1, 1, gekNoDeviceFound),
       "Internal GPU error at 'OpenCL device #1' (1): gekNoDeviceFound (5)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatGPUErrorText(c.code), c.text);
    char buffer[256];
    formatGPUError(c.code, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text);
  }
  // Eight bytes leave room for seven characters and the terminator, so the text has to stop at
  // "Interna".
  char small[8];
  formatGPUError(GPUError::makeCode(127, 0, 2), small, sizeof small);
  EXPECT_STREQ(small, "Interna");
}

TEST_F(GpuErrorTextTest, BrokenOrMissingBackEndsGiveTheFallBack) {
  const std::string expected = "Internal GPU error at 'CUDA device #0' (0): gekNativeError (1)";
  const uint32_t code = GPUError::makeCode(0, 0, gekNativeError, 700);
  {
    // This scope covers the fixture's API 0 with no back end at all, so neither the name Alpha nor
    // the text for 700 can be found.
    ScopedGpuApi none(0, nullptr);
    EXPECT_EQ(formatGPUErrorText(code), expected);
  }
  ScriptedDevice broken;
  broken.nameQueryThrows = true;
  // No error text is set on this back end, so 700 falls back to the kind's name as well as the
  // device to its placeholder.
  ScriptedGpuApi throwing(0, {broken});
  ScopedGpuApi scope(0, &throwing);
  EXPECT_EQ(formatGPUErrorText(code), expected);
  // A count query that throws (and reports through reportGPUError itself) gives the same text and
  // no second report.
  throwing.setDeviceCountThrows(true);
  ErrorLogCapture log;
  EXPECT_EQ(formatGPUErrorText(code), expected);
  EXPECT_EQ(log.text(), "");
}

// Null details leave out the brackets while an empty string keeps them as " []". Fifty characters
// pass whole, the 51st is replaced by "...", and a line break becomes a space so that a report
// stays on one line.
TEST_F(GpuErrorTextTest, ReportTextWithDetails) {
  const uint32_t code = GPUError::makeCode(127, 0, gekNotSupported);
  const std::string head = "Internal GPU error at ? (127): gekNotSupported (15) in mallocGPU(.)";
  const std::string fifty(50, 'x');
  EXPECT_EQ(gpuErrorReportText(code, "mallocGPU", nullptr), head);
  EXPECT_EQ(gpuErrorReportText(code, "mallocGPU", fifty.c_str()), head + " [" + fifty + "]");
  EXPECT_EQ(gpuErrorReportText(code, "mallocGPU", (fifty + "y").c_str()), head + " [" + fifty + "...]");
  EXPECT_EQ(gpuErrorReportText(code, "mallocGPU", "line one\nline two"), head + " [line one line two]");
  EXPECT_EQ(gpuErrorReportText(code, "mallocGPU", ""), head + " []");
}

TEST_F(GpuErrorTextTest, ReportsGoToTheDetectionLogWhileItIsSet) {
  const uint32_t code = GPUError::makeCode(127, 1, gekNoDeviceFound);
  GPULogText log;
  gpuDetectionLogPointer = &log;
  {
    ErrorLogCapture capture;
    reportGPUError(code, "getDeviceCount", nullptr);
    EXPECT_EQ(capture.text(), "");
  }
  // The global points to a local object, so it has to be cleared before the test ends, or later
  // reports would be written into a destroyed log.
  gpuDetectionLogPointer = nullptr;
  EXPECT_STREQ(log.text(), "Internal GPU error at ? (127): gekNoDeviceFound (5) in getDeviceCount(.)\n");

  ErrorLogCapture capture;
  reportGPUError(code, "getDeviceCount", "detail");
  EXPECT_THAT(capture.text(),
              HasSubstr("Internal GPU error at ? (127): gekNoDeviceFound (5) in getDeviceCount(.) [detail]"));
}

TEST(GpuLogText, AppendsAreCutAtTheEnd) {
  auto log = std::make_unique<GPULogText>();
  const std::string line(1000, 'a');
  // The 70 000 characters must overfill the log for the checks to mean anything; a larger
  // kGpuDetectionLogBytes would need more rounds.
  for (int i = 0; i < 70; ++i)
    log->append(line);
  EXPECT_EQ(log->length(), kGpuDetectionLogBytes - 1);
  EXPECT_EQ(log->text()[kGpuDetectionLogBytes - 1], '\0');
  log->append("more");
  EXPECT_EQ(log->length(), kGpuDetectionLogBytes - 1);
}

// Device index 0 is printed as #1. A free amount of -1 gives the short line with the total alone,
// while a known amount comes first with the total in brackets.
TEST(GpuTestDevice, BasePartLines) {
  struct Case {
    int api;
    const char *name;
    const char *second;
    int64_t total, free;
    const char *expected;
  };
  const int64_t mb = int64_t{1} << 20;
  const Case cases[] = {
      {0, "Card", "", 2048 * mb, -1,
       "Checking CUDA GPU #1:\nGPU device name is: Card\n2048 MB available during initialization\n"},
      {1, "Card", "Vendor Card", 2048 * mb, 1000 * mb,
       "Checking OpenCL GPU #1:\nGPU device name is: Card (Vendor Card)\n"
       "1000 MB available during initialization (2048 MB total)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    ScriptedDevice device;
    device.name = c.name;
    device.secondName = c.second;
    device.totalBytes = c.total;
    device.freeBytes = c.free;
    ScriptedGpuApi api(c.api, {device});
    auto log = std::make_unique<GPULogText>();
    // The qualified name calls the base class version directly, whatever ScriptedGpuApi overrides.
    EXPECT_TRUE(api.GPUApi::testDevice(0, *log));
    EXPECT_STREQ(log->text(), c.expected);
  }
}

// The exception of a failing query must stay inside testDevice and come out as false; one that
// escaped would fail the test too.
TEST(GpuTestDevice, FailingQueriesFailTheTest) {
  ScriptedDevice memory;
  memory.memoryQueryThrows = true;
  ScriptedDevice name;
  name.nameQueryThrows = true;
  for (const ScriptedDevice &device : {memory, name}) {
    ScriptedGpuApi api(0, {device});
    auto log = std::make_unique<GPULogText>();
    EXPECT_FALSE(api.GPUApi::testDevice(0, *log));
  }
}

TEST(GpuViewCopies, ViewsBecomeHandleAndByteOffset) {
  ScriptedGpuApi api(0, {ScriptedDevice()});
  const uint64_t handle = api.mallocGPU(64);
  // A view holds the handle, an offset in elements and the log2 of the element size: offset 4 at
  // 2^2 bytes is byte 16, and offset 40 at 2^0 bytes is byte 40.
  GPUBufferView floats{handle, 4, 2};
  GPUBufferView bytes{handle, 40, 0};
  const uint32_t in[2] = {0x11223344u, 0x55667788u};
  api.memcpyHtoD(in, floats, sizeof in);
  uint8_t host[64] = {};
  api.memcpyDtoH(GPUBufferView{handle, 0, 0}, host, sizeof host);
  uint32_t atSixteen = 0;
  std::memcpy(&atSixteen, host + 16, 4);
  EXPECT_EQ(atSixteen, in[0]);
  api.memcpyDtoD(floats, bytes, 8);
  uint32_t out[2] = {};
  api.memcpyDtoH(bytes, out, sizeof out);
  EXPECT_EQ(out[1], in[1]);
  // Host rows lie 8 bytes apart but only 4 are copied, packed without gaps on the device. Byte 4
  // there is therefore 5, the start of the second row, and not one of the filler 9s.
  GPUCopyRect rect;
  rect.hostPitch = 8;
  rect.widthBytes = 4;
  rect.devicePitch = 4;
  rect.rows = 2;
  const uint8_t rows[16] = {1, 2, 3, 4, 9, 9, 9, 9, 5, 6, 7, 8};
  api.memcpyHtoDRect(rows, GPUBufferView{handle, 0, 0}, rect);
  uint8_t packed[8] = {};
  api.memcpyDtoH(GPUBufferView{handle, 0, 0}, packed, sizeof packed);
  EXPECT_EQ(packed[4], 5);
  EXPECT_EQ(packed[3], 4);
  api.freeGPU(handle);
}

class GpuAllocationRecordsTest : public ::testing::Test {
protected:
  void SetUp() override { resetGPUMallocStats(); }
  void TearDown() override { resetGPUMallocStats(); }
};

// A positive size adds a block to the table picked by the first argument, and a size of 0 or below
// removes the block whose two words match. Size -1 in a record marks the end of the used part,
// here record 3 after three additions.
TEST_F(GpuAllocationRecordsTest, AddAndRemoveMoveTheEndMark) {
  UpdateMallocGPUStats(2, 11, 21, 100);
  UpdateMallocGPUStats(2, 12, 22, 200);
  UpdateMallocGPUStats(2, 13, 23, 300);
  // The record stores the two words the other way round: the call passed 12 and then 22.
  EXPECT_EQ(gpuAllocationRecord(2, 1).first, 22u);
  EXPECT_EQ(gpuAllocationRecord(2, 1).second, 12u);
  EXPECT_EQ(gpuAllocationRecord(2, 1).size, 200);
  EXPECT_EQ(gpuAllocationRecord(2, 3).size, -1);

  // A hole keeps size 0; removing the last used record moves the end back.
  UpdateMallocGPUStats(2, 12, 22, 0);
  EXPECT_FALSE(gpuAllocationRecord(2, 1).used);
  EXPECT_EQ(gpuAllocationRecord(2, 1).size, 0);
  UpdateMallocGPUStats(2, 13, 23, -1);
  EXPECT_EQ(gpuAllocationRecord(2, 2).size, -1);

  // The hole is reused first.
  UpdateMallocGPUStats(2, 14, 24, 400);
  EXPECT_EQ(gpuAllocationRecord(2, 1).first, 24u);
  // The other table stays empty, its end mark still at record 0.
  EXPECT_EQ(gpuAllocationRecord(0, 0).size, -1);
}

TEST_F(GpuAllocationRecordsTest, UnknownRemovalLogsOnce) {
  UpdateMallocGPUStats(0, 1, 2, 64);
  ErrorLogCapture log;
  UpdateMallocGPUStats(0, 9, 9, 0);
  EXPECT_EQ(countOf(log.text(), "UpdateMallocGPUStats Error!"), 1);
  EXPECT_TRUE(gpuAllocationRecord(0, 0).used);
}

TEST_F(GpuAllocationRecordsTest, BlockWithZeroSecondWordIsKept) {
  // The second identifying word is the record's first: 0 there must not look free.
  UpdateMallocGPUStats(1, 5, 0, 64);
  // If a zero first word meant a free record, this block would overwrite record 0 and the removal
  // below would find no match.
  UpdateMallocGPUStats(1, 6, 7, 32);
  EXPECT_EQ(gpuAllocationRecord(1, 0).second, 5u);
  EXPECT_EQ(gpuAllocationRecord(1, 1).second, 6u);
  ErrorLogCapture log;
  UpdateMallocGPUStats(1, 5, 0, 0);
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(gpuAllocationRecord(1, 0).used);
}

TEST_F(GpuAllocationRecordsTest, FullTableAndTheLastRecord) {
  // Round i adds the words (i + 1, 1000 + i), so record i holds i + 1 as its second word. The loop
  // makes one round more than there are records, and the last record must keep block 1024.
  for (uint64_t i = 0; i < uint64_t(kGpuAllocationRecords) + 1; ++i)
    UpdateMallocGPUStats(3, i + 1, 1000 + i, 16);
  EXPECT_EQ(gpuAllocationRecord(3, kGpuAllocationRecords - 1).second, uint64_t(kGpuAllocationRecords));
  // The 1025th block went unrecorded: removing it finds no record.
  {
    ErrorLogCapture log;
    UpdateMallocGPUStats(3, kGpuAllocationRecords + 1, 1000 + kGpuAllocationRecords, 0);
    EXPECT_EQ(countOf(log.text(), "UpdateMallocGPUStats Error!"), 1);
  }
  // Removing record 1023 reads no record past the table and ends it.
  ErrorLogCapture log;
  UpdateMallocGPUStats(3, kGpuAllocationRecords, 1000 + kGpuAllocationRecords - 1, 0);
  EXPECT_EQ(log.text(), "");
  // As the last record used, it turns into the end mark of -1 and not into a hole of size 0.
  EXPECT_EQ(gpuAllocationRecord(3, kGpuAllocationRecords - 1).size, -1);
}

class GpuFaultInjectionTest : public ::testing::Test {
protected:
  // Faults are global; clearing them here also covers a test that stopped at a failed assertion.
  void TearDown() override { clearGPUFaults(); }
};

TEST_F(GpuFaultInjectionTest, NthCallOfEachSiteFailsWithOneLogLine) {
  ScriptedDevice device;
  device.name = "Beta";
  ScriptedGpuApi api(1, {device});
  ScopedGpuApi scope(1, &api);
  api.createContext(0, 0, "/tmp", 0);
  uint64_t buffer = api.mallocGPU(64);
  char host[64] = {};

  struct Case {
    GPUFaultSite site;
    std::function<void()> call;
  };
  // Each call leaves nothing behind when it fails: if mallocGPU throws, freeGPU is not reached and
  // there is no block to free.
  const Case cases[] = {
      {GPUFaultSite::launch, [&] { api.launchKernel("gpuMathAdd"); }},
      {GPUFaultSite::allocation, [&] { api.freeGPU(api.mallocGPU(16)); }},
      {GPUFaultSite::copy, [&] { api.memcpyHtoD(host, buffer, 0, sizeof host); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.site));
    injectGPUFault(c.site, 2, false);
    c.call();
    // Opened after the first, successful call, so the count below covers the failing call alone.
    ErrorLogCapture log;
    try {
      c.call();
      ADD_FAILURE() << "the second call should fail";
    } catch (const GPUError &error) {
      EXPECT_EQ(error.kind(), uint32_t(gekNativeError));
      EXPECT_EQ(error.apiIndex(), 1u);
      EXPECT_EQ(error.deviceNumber(), 0u);
      EXPECT_EQ(error.nativeCode(), injectedFaultNativeCode(c.site, 1));
    }
    EXPECT_EQ(countOf(log.text(), "GPU error at Beta (0)"), 1) << log.text();
    // Once: later calls succeed.
    c.call();
    c.call();
  }
  api.freeGPU(buffer);
  api.destroyContext();
}

TEST_F(GpuFaultInjectionTest, AlwaysKeepsFailing) {
  ScriptedGpuApi api(0, {ScriptedDevice()});
  injectGPUFault(GPUFaultSite::launch, 1, true);
  ErrorLogCapture log;
  for (int i = 0; i < 3; ++i)
    EXPECT_THROW(api.launchKernel("k"), GPUError);
  clearGPUFaults();
  EXPECT_NO_THROW(api.launchKernel("k"));
  // Only launches that got through are counted, so the three refused ones leave the count at 1.
  EXPECT_EQ(api.kernelLaunches.load(), 1);
}

} // namespace
