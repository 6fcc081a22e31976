// The "GPUDevices" text: display names, escapes, reading back and the whole-name match.
#include "tests/support/GpuLayerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the settings text in both directions against layers scripted with chosen device names. An
// entry reads name=enabled,percent and entries are joined by semicolons. The helpers convert
// between such settings and plain rows of flag and percent. Both start from a copy of
// liveGPUSettings, so a test has to construct its layer before calling them.
std::vector<ScriptedDevice> named(std::vector<std::string> names) {
  std::vector<ScriptedDevice> devices;
  for (const std::string &name : names) {
    ScriptedDevice device;
    device.name = name;
    devices.push_back(device);
  }
  return devices;
}

struct Device {
  int enabled;
  uint64_t percent;
};

GPUSettings settingsWith(const std::vector<Device> &devices) {
  GPUSettings settings = liveGPUSettings;
  int enabled = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    settings.deviceEnabled[i] = uint8_t(devices[i].enabled);
    settings.memoryPercent[i] = devices[i].percent;
    enabled += devices[i].enabled;
  }
  // The count is summed from the flags, so rows must use 0 or 1 for enabled.
  settings.enabledDeviceCount = uint8_t(enabled);
  return settings;
}

std::vector<Device> read(const std::string &text, uint64_t defaultPercent = 90) {
  GPUSettings settings = liveGPUSettings;
  // Four initialisers cover devices 0 to 3; with a larger kMaxDevices the remaining defaults would
  // be 0.
  const uint64_t defaults[GPUSettings::kMaxDevices] = {defaultPercent, defaultPercent, defaultPercent, defaultPercent};
  GPUDeviceManager::settingsFromString(text, settings, defaults);
  std::vector<Device> devices;
  int enabled = 0;
  for (int i = 0; i < settings.deviceCount; ++i) {
    devices.push_back(Device{settings.deviceEnabled[i], settings.memoryPercent[i]});
    enabled += settings.deviceEnabled[i];
  }
  // The reader must keep the stored count in step with the flags it sets, whatever the text holds.
  EXPECT_EQ(settings.enabledDeviceCount, enabled);
  return devices;
}

bool operator==(const Device &a, const Device &b) {
  return a.enabled == b.enabled && a.percent == b.percent;
}

TEST(GpuSettingsText, DisplayNames) {
  // Numbering runs across both device lists: the second Twin has index 2 but becomes #2, while the
  // unique Solo gets no suffix.
  ScriptedGpuLayer layer(named({"Twin", "Solo"}), named({"Twin"}));
  EXPECT_EQ(GPUDeviceManager::deviceDisplayName(0), "Twin #1");
  EXPECT_EQ(GPUDeviceManager::deviceDisplayName(1), "Solo");
  EXPECT_EQ(GPUDeviceManager::deviceDisplayName(2), "Twin #2");
  // Six bytes hold five characters and the terminator, so "Twin #1" is cut after the space.
  char small[6];
  GPUDeviceManager::getDeviceDisplayName(0, small, sizeof small);
  EXPECT_STREQ(small, "Twin ");
}

TEST(GpuSettingsText, RoundTrips) {
  struct Case {
    std::vector<std::string> names;
    std::vector<Device> devices;
    std::string text;
  };
  // Separators and backslashes inside a name are escaped: x=y\z is stored as x\=y\\z.
  const Case cases[] = {
      {{"A", "B"}, {{1, 100}, {0, 90}}, "A=1,100;B=0,90"},
      {{"Twin", "Twin"}, {{1, 50}, {0, 60}}, "Twin #1=1,50;Twin #2=0,60"},
      {{"A;B"}, {{1, 80}}, "A\\;B=1,80"},
      {{"x=y\\z"}, {{0, 5}}, "x\\=y\\\\z=0,5"},
      {{}, {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedGpuLayer layer(named(c.names), {});
    const GPUSettings settings = settingsWith(c.devices);
    EXPECT_EQ(GPUDeviceManager::settingsToString(settings), c.text);
    EXPECT_EQ(read(c.text), c.devices);
  }
}

TEST(GpuSettingsText, ReadingStoredTexts) {
  struct Case {
    std::vector<std::string> names;
    std::string text;
    std::vector<Device> devices;
  };
  // A percent that is missing, not a number or out of range (3, 101, 25 nines) falls back to the
  // default 90 but keeps the flag. A device without an entry ends up disabled with the default.
  const Case cases[] = {
      {{"X"}, "X=1,3", {{1, 90}}},
      {{"X"}, "X=1,100", {{1, 100}}},
      {{"X"}, "X=0,50", {{0, 50}}},
      {{"X"}, "X=1,101", {{1, 90}}},
      {{"X"}, "X=1,abc", {{1, 90}}},
      {{"X"}, "X=1," + std::string(25, '9'), {{1, 90}}},
      {{"X"}, "X=1", {{1, 90}}},
      {{"X", "Y"}, "", {{0, 90}, {0, 90}}},
      {{"X"}, "Z=1,50", {{0, 90}}},
      // Swapping the flags of two equal cards swaps them on the devices.
      {{"Twin", "Twin"}, "Twin #1=0,70;Twin #2=1,40", {{0, 70}, {1, 40}}},
      // The name "A" must not match inside the entry of "X;A".
      {{"X;A", "A"}, "X\\;A=1,50;A=0,70", {{1, 50}, {0, 70}}},
      {{"X;A", "A"}, "X\\;A=1,50", {{1, 50}, {0, 90}}},
      // The first entry of a name counts.
      {{"X"}, "X=1,20;X=0,30", {{1, 20}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedGpuLayer layer(named(c.names), {});
    EXPECT_EQ(read(c.text), c.devices);
  }
}

TEST(GpuSettingsText, WithoutALayerTheSeamOperationsDoNothing) {
  stopGPULayer();
  GPUSettings settings;
  // With one device declared, the empty text below can't come from an empty device list.
  settings.deviceCount = 1;
  EXPECT_EQ(gpuLayerSettingsToString(settings), "");
  const uint64_t defaults[GPUSettings::kMaxDevices] = {42};
  gpuLayerSettingsFromString("A=1,50", settings, defaults);
  EXPECT_EQ(settings.deviceEnabled[0], 0);
  EXPECT_FALSE(gpuLayerApplySettings(settings, true));
}

} // namespace
