// Random bytes as the stored "GPUDevices" text against 1-4 devices whose names hold the escaped
// characters: every text gives a valid record that its own text reads back unchanged. The same
// bytes go through the OpenCL version parser.
#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPUDriverStartup.h"
#include "fuzz/support/FuzzSeeds.h"
#include "tests/support/ScriptedGpuApi.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kMaxFuzzDevices = 4;
// The names contain the text format's own separators and escape character. The first and last are
// equal, so the text must also tell duplicates apart, as "#1" and "#2" do in the first seed.
const char *const kNames[kMaxFuzzDevices] = {"A;B", "C=D", "E\\F", "A;B"};
// The third default, 3, lies below the usual minimum of 5, which is why checkRecord also accepts a
// device's own default.
const uint64_t kDefaults[GPUSettings::kMaxDevices] = {100, 90, 3, 100};

// Built on first use and kept for the whole process, so all inputs share one scripted back end. It
// lists all four devices even when the input makes fewer of them live.
ScriptedGpuApi &backEnd() {
  static ScriptedGpuApi *api = [] {
    std::vector<ScriptedDevice> devices;
    for (const char *name : kNames) {
      ScriptedDevice device;
      device.name = name;
      devices.push_back(device);
    }
    return new ScriptedGpuApi(0, devices);
  }();
  return *api;
}

void check(bool condition) {
  if (!condition)
    std::abort();
}

// A valid record has flags of 0 or 1, percentages from 5 to 100 or equal to that device's default,
// and an enabled count that matches the flags. A percentage of 3 therefore passes for the third
// device only.
void checkRecord(const GPUSettings &settings) {
  int enabled = 0;
  for (int i = 0; i < settings.deviceCount; ++i) {
    check(settings.deviceEnabled[i] <= 1);
    const uint64_t percent = settings.memoryPercent[i];
    check((percent >= 5 && percent <= 100) || percent == kDefaults[i]);
    enabled += settings.deviceEnabled[i];
  }
  check(settings.enabledDeviceCount == enabled);
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  // The count byte is a separate literal because a hex escape would swallow a following letter
  // such as A or C as another digit. The last seed needs an explicit length, or its zero byte
  // would end the string.
  return {std::string("\x04") + "A\\;B #1=1,100;C\\=D=0,50;E\\\\F=1,5;A\\;B #2=1,99",
          std::string("\x02") + "C=D=1,50;A;B=1,70",
          std::string("\x01") + "A\\;B=1,3",
          std::string("\x03") + ";;==\\\\\\;=1," + std::string(30, '7'),
          std::string("\x01") + "OpenCL 1.2 (Feb 25 2016 21:24:11)",
          std::string("\x02") + "OpenCL 3.0 PoCL 3.1+debian  Linux, None+Asserts",
          std::string("\x00", 1)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Empty input still runs, with one device and an empty text, and the data pointer is then not
  // advanced.
  const int devices = 1 + (size > 0 ? data[0] % kMaxFuzzDevices : 0);
  const std::string text(reinterpret_cast<const char *>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);

  // The back end table and the live settings are process-wide, so both are saved here and put back
  // after the round trip. Otherwise one input would affect the next.
  GPUApi *saved = gpuApiTable[0];
  gpuApiTable[0] = &backEnd();
  const GPUSettings savedSettings = liveGPUSettings;
  liveGPUSettings.deviceCount = uint8_t(devices);
  liveGPUSettings.cudaDeviceCount = uint8_t(devices);
  liveGPUSettings.openCLDeviceCount = 0;
  for (int i = 0; i < devices; ++i)
    liveGPUSettings.deviceNumbers[i] = uint8_t(i);

  GPUSettings settings = liveGPUSettings;
  GPUDeviceManager::settingsFromString(text, settings, kDefaults);
  checkRecord(settings);
  // The second record starts from the live settings, not from the first result, so anything the
  // text fails to carry shows up as a difference.
  GPUSettings again = liveGPUSettings;
  GPUDeviceManager::settingsFromString(GPUDeviceManager::settingsToString(settings), again, kDefaults);
  check(again == settings);

  liveGPUSettings = savedSettings;
  gpuApiTable[0] = saved;

  // An exact-size, terminated copy: a read past the terminator lands outside the block.
  std::unique_ptr<char[]> version(new char[text.size() + 1]);
  std::memcpy(version.get(), text.data(), text.size());
  version[text.size()] = '\0';
  // Starting at -1 makes the check below also prove that the parser sets all four outputs, even
  // for text that holds no version.
  int32_t major = -1, minor = -1, date = -1, time = -1;
  parseOpenCLVersionString(version.get(), major, minor, date, time);
  check(major >= 0 && minor >= 0 && date >= 0 && time >= 0);
  return 0;
}
