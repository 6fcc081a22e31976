// The GPU manager's side of the GPU settings: applying a record, the "GPUDevices" text, display
// names and the device memory query of the preferences.
#include "engine/gpu/GPUDeviceManager.h"

#include "engine/foundation/GPUMemoryStack.h"

#include <cstdio>
#include <vector>

namespace {

// Turns GPU settings into text and back, and puts a settings record in force. A text entry finds
// its device by display name, which comes from the back ends through the live device table, so an
// entry is lost once that name changes. Applying needs all slots to be free: otherwise
// `applySettings` leaves the record waiting in `m_pendingSettings`, while `tryApplySettings`
// refuses it and stores nothing.
constexpr size_t kNameBytes = 256;
// Percents outside this range are replaced by the device's default.
constexpr uint64_t kMinPercent = 5;
constexpr uint64_t kMaxPercent = 100;

// Name variant 0 of device index i; empty when the back end is missing or fails.
std::string deviceName(int index) {
  if (index < 0 || index >= liveGPUSettings.deviceCount || index >= GPUSettings::kMaxDevices)
    return std::string();
  // CUDA devices take the low indexes: with `cudaDeviceCount` 2, indexes 0 and 1 use table entry 0
  // and index 2 is the first OpenCL device.
  GPUApi *backEnd = gpuApiTable[index < liveGPUSettings.cudaDeviceCount ? 0 : 1];
  if (backEnd == nullptr)
    return std::string();
  char name[kNameBytes] = {};
  try {
    backEnd->getDeviceName(liveGPUSettings.deviceNumbers[index], name, sizeof name, 0);
  } catch (...) {
    // A failed query gives an empty name instead of stopping the caller; several such devices
    // still differ by their number in `deviceDisplayName`.
    return std::string();
  }
  // Ends the string even if the back end filled the whole buffer.
  name[sizeof name - 1] = '\0';
  return name;
}

// Puts a backslash before the characters the text format uses itself: `A=B;C` becomes `A\=B\;C`,
// which `splitUnescaped` leaves in one piece.
std::string escaped(const std::string &name) {
  std::string out;
  for (char c : name) {
    if (c == ';' || c == '=' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

// Splits at the separators that no backslash escapes; the pieces keep their escapes.
std::vector<std::string> splitUnescaped(const std::string &text, char separator, size_t maxPieces) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escaped pair is copied as a unit, so its second character cannot split. A lone backslash
    // at the end of the text is kept as an ordinary character.
    if (c == '\\' && i + 1 < text.size()) {
      pieces.back() += c;
      pieces.back() += text[++i];
    } else if (c == separator && pieces.size() < maxPieces) {
      pieces.emplace_back();
    } else {
      // Separators beyond `maxPieces` also land here: `a=b=c` split into two pieces gives `a` and
      // `b=c`.
      pieces.back() += c;
    }
  }
  return pieces;
}

std::string unescaped(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size())
      ++i;
    out += text[i];
  }
  return out;
}

// The leading decimal digits of `text` when they form a percent in range; else false. Long
// numbers are refused without overflowing.
bool readPercent(const std::string &text, uint64_t &percent) {
  uint64_t value = 0;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + uint64_t(text[digits] - '0');
    // Checking after each digit keeps `value` at 100 or less before the next multiplication, so it
    // cannot exceed 1009.
    if (value > kMaxPercent)
      return false;
    ++digits;
  }
  // A refusal leaves `percent` untouched, so the caller's default survives. `80x` reads as 80,
  // while `4`, `101` and an empty text are refused.
  if (digits == 0 || value < kMinPercent)
    return false;
  percent = value;
  return true;
}

} // namespace

// Numbers devices that share a name in index order: of three equal names, index 1 finds two
// others, one of them before it, and gets " #2". A unique name stays bare.
std::string GPUDeviceManager::deviceDisplayName(int deviceIndex) {
  const std::string name = deviceName(deviceIndex);
  int same = 0;
  int before = 0;
  for (int i = 0; i < liveGPUSettings.deviceCount && i < GPUSettings::kMaxDevices; ++i) {
    if (i != deviceIndex && deviceName(i) == name) {
      same += 1;
      if (i < deviceIndex)
        before += 1;
    }
  }
  if (same == 0)
    return name;
  return name + " #" + std::to_string(before + 1);
}

void GPUDeviceManager::getDeviceDisplayName(int deviceIndex, char *buffer, size_t size) {
  if (buffer != nullptr && size > 0)
    std::snprintf(buffer, size, "%s", deviceDisplayName(deviceIndex).c_str());
}

// Gives, for example, `Card #1=1,80;Card #2=0,100`. Names come from the live device table,
// switches and percentages from `settings`.
std::string GPUDeviceManager::settingsToString(const GPUSettings &settings) {
  std::string text;
  const int devices = std::min<int>(settings.deviceCount, GPUSettings::kMaxDevices);
  for (int k = 0; k < devices; ++k) {
    if (k > 0)
      text += ';';
    text += escaped(deviceDisplayName(k));
    text += settings.deviceEnabled[k] ? "=1," : "=0,";
    text += std::to_string(settings.memoryPercent[k]);
  }
  return text;
}

// Fills in the choices for the devices already counted in `settings`; `defaults` needs a
// percentage for each of them. A device without an entry is switched off at its default.
void GPUDeviceManager::settingsFromString(const std::string &text, GPUSettings &settings, const uint64_t *defaults) {
  // Entries split at unescaped ";", names at the first unescaped "=", compared whole once
  // unescaped: no name can match inside another entry.
  struct Entry {
    std::string name;
    std::string value;
  };
  std::vector<Entry> entries;
  for (const std::string &piece : splitUnescaped(text, ';', text.size() + 1)) {
    std::vector<std::string> parts = splitUnescaped(piece, '=', 2);
    if (parts.size() == 2)
      entries.push_back(Entry{unescaped(parts[0]), parts[1]});
  }
  const int devices = std::min<int>(settings.deviceCount, GPUSettings::kMaxDevices);
  int enabledCount = 0;
  for (int k = 0; k < devices; ++k) {
    uint64_t percent = defaults[k];
    uint8_t enabled = 0;
    const std::string name = deviceDisplayName(k);
    for (const Entry &entry : entries) {
      if (entry.name != name)
        continue;
      // The value has a fixed layout: in `1,80` character 0 is the switch, character 1 is skipped
      // and the percentage starts at character 2.
      enabled = !entry.value.empty() && entry.value[0] == '1' ? 1 : 0;
      if (entry.value.size() > 2)
        readPercent(entry.value.substr(2), percent);
      // The first entry with the name wins; later duplicates are ignored.
      break;
    }
    settings.deviceEnabled[k] = enabled;
    settings.memoryPercent[k] = percent;
    enabledCount += enabled;
  }
  settings.enabledDeviceCount = static_cast<uint8_t>(enabledCount);
}

void GPUDeviceManager::putInForce(const GPUSettings &settings) {
  // Detection wrote the device part once; a record from elsewhere never changes it.
  GPUSettings next = settings;
  next.deviceCount = liveGPUSettings.deviceCount;
  next.cudaDeviceCount = liveGPUSettings.cudaDeviceCount;
  next.openCLDeviceCount = liveGPUSettings.openCLDeviceCount;
  std::copy(std::begin(liveGPUSettings.deviceNumbers), std::end(liveGPUSettings.deviceNumbers),
            std::begin(next.deviceNumbers));
  liveGPUSettings = next;
}

bool GPUDeviceManager::applySettings(const GPUSettings &settings, bool quiet) {
  ZICriticalSectionGuard guard(m_lock);
  if (settings == liveGPUSettings)
    return true;
  // The same record already waiting is not stored again, and the call returns true before it is in
  // force.
  if (m_settingsPending == 1 && settings == m_pendingSettings)
    return true;
  m_pendingSettings = settings;
  // A slot in use means a thread may be working with the live settings, so the record has to wait.
  // A newer request replaces the waiting one.
  if (m_settingsPending == 1 || m_freeSlotCount < m_slotCount) {
    m_settingsPending = 1;
    return false;
  }
  putInForce(m_pendingSettings);
  try {
    // The new settings are already in force here, so a GPUError, whether passed on or turned into
    // false, does not undo them.
    destroySavedContextsLocked();
  } catch (const GPUError &) {
    if (quiet)
      return false;
    throw;
  }
  return true;
}

bool GPUDeviceManager::tryApplySettings(const GPUSettings &settings, bool quiet) {
  ZICriticalSectionGuard guard(m_lock);
  if (settings == liveGPUSettings)
    return true;
  if (m_settingsPending == 1 || m_freeSlotCount < m_slotCount)
    return false;
  // The outer guard keeps the slot counts as just checked, so this call cannot leave a record
  // pending. It takes `m_lock` a second time on this thread, which the lock must allow.
  return applySettings(settings, quiet);
}

void GPUDeviceManager::getDeviceMemory(int deviceIndex, int64_t &total, int64_t &free, bool &freeKnown) {
  total = 0;
  free = -1;
  freeKnown = false;
  if (deviceIndex < 0 || deviceIndex >= m_deviceCount)
    return;
  GPUApi *backEnd = gpuApiTable[apiOfDevice(deviceIndex)];
  backEnd->getDeviceMemory(liveGPUSettings.deviceNumbers[deviceIndex], -1, total, free);
  // Free memory of -1 means unknown, so nothing may be added to it.
  freeKnown = free != -1;
  if (freeKnown) {
    ZICriticalSectionGuard guard(m_lock);
    // The device's two slots lie `m_deviceCount` apart: with 4 devices, device 1 has slots 1 and
    // 5. The blocks of both stacks count as free on top of the driver's figure.
    free += m_slots[deviceIndex].memoryStack->totalBlockBytes() +
            m_slots[deviceIndex + m_deviceCount].memoryStack->totalBlockBytes();
  }
}
