// The task's profile operations, equalizer edits and preset variants.
#include "task/ZITask.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"

#include <algorithm>
#include <cstring>
#include <string>

// When the text is too long, the byte at `limit` shows whether a cut there would split a
// character. For "aé" (61 C3 A9) and limit 2, byte 2 is a continuation byte, so the cut moves back
// to the lead byte C3 and 1 is returned. Reading that byte is in range because `length` is greater
// than `limit`.
size_t utf8PrefixLength(const char *bytes, size_t length, size_t limit) {
  if (length <= limit)
    return length;
  // A UTF-8 character has at most three continuation bytes (10xxxxxx); a longer run is not UTF-8
  // and is cut at the limit as it stands.
  constexpr size_t kMaxContinuationBytes = 3;
  size_t cut = limit;
  // Three steps back are enough for the longest case: in a four-byte character cut before its last
  // byte, they end exactly on its lead byte.
  while (cut > 0 && limit - cut < kMaxContinuationBytes && (static_cast<unsigned char>(bytes[cut]) & 0xC0u) == 0x80u)
    --cut;
  if ((static_cast<unsigned char>(bytes[cut]) & 0xC0u) == 0x80u)
    return limit;
  return cut;
}

// Callers save the file name and modified flag before they change anything and pass them in; the
// comparison with the present members decides what the signal reports. Saving them after the
// change would hide it from the windows.
void ZITask::notifyProfileChanged(bool dataChanged, const QString &oldFileName, bool loadedFromFile, bool oldModified,
                                  bool deviceNameModeChanged, bool keepOutput) {
  // A held call is dropped, not queued, so whoever raises the hold has to send its own
  // notification after lowering it.
  if (profileNotifyHold > 0)
    return;
  // A profile the user built or loaded replaces the automatic steps of the action.
  if (profile->built != 0) {
    pendingAutoProfile = false;
    pendingAutoFineTune = false;
    pendingSmartProfile = false;
  }
  if (dataChanged)
    output.onFilterParamsChanged(keepOutput);
  const bool nameChanged = oldFileName != profileFileName;
  const bool modifiedChanged = oldModified != profileModified;
  // A call in which nothing differs emits nothing; a failed save, for example, ends here silently.
  if (dataChanged || nameChanged || loadedFromFile || modifiedChanged || deviceNameModeChanged)
    emit profileChanged(this, dataChanged, nameChanged, loadedFromFile, modifiedChanged, deviceNameModeChanged);
}

void ZITask::stopThreadForProfileChange() {
  if (thread == nullptr)
    return;
  // Set before the wait because the completion slot reads it to decide whether the run's result is
  // taken. It stays set until newThread or runFiltration clears it.
  terminating = true;
  // Runs the thread's completion slot, which drops its results and deletes it.
  stopAndWaitForThread();
}

int ZITask::loadProfile(const QString &path, bool quietDevice) {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  // The thread has to be gone before the file is read; otherwise its completion could later copy
  // its own profile over the loaded one.
  stopThreadForProfileChange();
  bool needsRebuild = false;
  const std::string bytes = pathToStdString(path);
  int result = profile->loadFromFile(bytes.c_str(), needsRebuild);
  // The engine rebuilds the same profile object that was just loaded, since it holds its address.
  // If that fails the profile is emptied, so that no half-usable data stays behind, and the load
  // reports 6.
  if (result == 0 && needsRebuild && !engine->rebuildProfile()) {
    profile->clearData();
    result = 6;
  }
  if (result == 0) {
    profileFileName = path;
    profileModified = false;
  }
  // Data is reported as changed even when loading failed, because a failed rebuild has emptied the
  // profile. The old file name is kept in that case.
  notifyProfileChanged(true, oldName, true, oldModified, result == 0 && !quietDevice, false);
  return result;
}

int ZITask::saveProfile(const QString &path) {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  const bool includeSample = globalOptions == nullptr || globalOptions->m_storeNoiseSamples;
  const int result = profile->saveToFile(pathToStdString(path).c_str(), includeSample);
  // A failed save leaves the name and the modified flag alone, so the profile still counts as
  // unsaved.
  if (result == 0) {
    profileFileName = path;
    profileModified = false;
  }
  notifyProfileChanged(false, oldName, false, oldModified, false, false);
  return result;
}

void ZITask::setProfile(const DeviceNoiseProfile &newProfile, const QString &fileName) {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  // Passing the task's own profile is allowed: the copy is skipped and only the name and flag
  // change.
  if (&newProfile != profile.get())
    profile->copyFrom(newProfile);
  profileFileName = fileName;
  profileModified = false;
  notifyProfileChanged(true, oldName, false, oldModified, true, false);
}

void ZITask::setProfileFileName(const QString &fileName) {
  if (fileName == profileFileName)
    return;
  const QString oldName = profileFileName;
  profileFileName = fileName;
  // The present flag is passed as the old one, so the notification reports a name change and no
  // change of the modified state.
  notifyProfileChanged(false, oldName, false, profileModified, false, false);
}

void ZITask::saveProfileExifToFile(const QString &path) {
  profile->saveExifToFile(pathToStdString(path).c_str());
}

void ZITask::updateProfileDevNameMode() {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  profile->setDeviceNameMode(false);
  profileModified = true;
  notifyProfileChanged(false, oldName, false, oldModified, true, false);
}

void ZITask::newProfile() {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  stopThreadForProfileChange();
  profile->reset();
  profileFileName = QStringLiteral("Custom profile");
  profileModified = false;
  notifyProfileChanged(true, oldName, false, oldModified, true, false);
}

void ZITask::resetEqualizer() {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  resetEqualizerFactors(profile->levels);
  profileModified = true;
  notifyProfileChanged(true, oldName, false, oldModified, false, false);
}

void ZITask::autoComplete() {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  // The undo copy has to be taken before the completion fills in levels, or it would hold the
  // completed values.
  profile->levels.saveUndoCopy();
  profile->levels.autoComplete(true);
  profileModified = true;
  notifyProfileChanged(true, oldName, false, oldModified, false, false);
}

void ZITask::undoLastMeasurement() {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  profile->levels.undoLastMeasurement();
  profileModified = true;
  notifyProfileChanged(true, oldName, false, oldModified, false, false);
}

// `field` must have room for `limit` + 1 bytes. With limit 50 and 48 bytes kept, the last step
// clears bytes 48 to 50, so nothing of a longer earlier text remains.
void ZITask::storeDeviceText(char *field, int limit, const QString &text) {
  const std::string bytes = toStdString(text);
  const size_t length = boundedStrLen(bytes.data(), bytes.size());
  const size_t kept = utf8PrefixLength(bytes.data(), length, static_cast<size_t>(limit));
  std::memcpy(field, bytes.data(), kept);
  // Zero up to and including the terminator at byte `limit`.
  std::memset(field + kept, 0, static_cast<size_t>(limit) + 1 - kept);
}

void ZITask::setProfileDeviceName(const QString &text) {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  // The texts do not affect filtering, so this notifies with deviceNameModeChanged and without
  // dataChanged, and the output is kept.
  storeDeviceText(profile->deviceName, kDeviceNameBytes, text);
  profileModified = true;
  notifyProfileChanged(false, oldName, false, oldModified, true, false);
}

void ZITask::setProfileDeviceMode(const QString &text) {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  storeDeviceText(profile->deviceMode, kDeviceModeBytes, text);
  profileModified = true;
  notifyProfileChanged(false, oldName, false, oldModified, true, false);
}

void ZITask::beginEqualizerChange() {
  ++equalizerEditDepth;
}

LevelMeasurement *ZITask::setEqualizerValue(int series, int level, bool flag28, bool flag30, bool flag29,
                                            float factor) {
  if (series < 0 || series >= kEqualizerChannels || level < 0 || level >= kEqualizerLevels)
    return nullptr;
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  LevelMeasurement &record = profile->levels.live[series][level];
  // The flags are written after init so that it cannot overwrite them.
  record.init(factor);
  record.assigned = flag28 ? 1 : 0;
  record.outOfRange = flag30 ? 1 : 0;
  record.excluded = flag29 ? 1 : 0;
  // Inside an open edit neither the modified flag nor the signal is touched; the outermost
  // endEqualizerChange does both.
  if (equalizerEditDepth == 0) {
    profileModified = true;
    notifyProfileChanged(true, oldName, false, oldModified, false, false);
  }
  // Points into the profile's live table, which keeps ownership. Later writes through it send no
  // notification of their own.
  return &record;
}

void ZITask::endEqualizerChange(bool notify) {
  if (equalizerEditDepth <= 0)
    return;
  --equalizerEditDepth;
  // Edits nest: with depth 2 the first end only lowers it to 1, and the second reaches 0 and
  // notifies. Ending with `notify` false keeps the values but leaves the modified flag and the
  // windows untouched.
  if (equalizerEditDepth == 0 && notify) {
    const QString oldName = profileFileName;
    const bool oldModified = profileModified;
    profileModified = true;
    notifyProfileChanged(true, oldName, false, oldModified, false, false);
  }
}

void ZITask::activatePresetVariant(int index, bool loadedFromFile) {
  if (index < 0 || index >= variantCount)
    return;
  const int formerIndex = currentVariantIndex;
  currentVariant = &variants[index];
  previousVariantIndex = formerIndex;
  currentVariantIndex = index;
  bindEngineToCurrentVariant();
  // Fields shared between variants are carried over from the variant just left, so they survive
  // the switch. This comes before the signals, whose receivers then read the final values.
  if (formerIndex >= 0)
    currentVariant->copySharedFields(variants[formerIndex]);
  output.onFilterParamsChanged(false);
  // Emitted directly with the data, name and flag all marked as changed, since the windows now
  // show a different record altogether.
  emit presetChanged(this, true, true, loadedFromFile, true);
  emit presetHistoryChanged(this);
  emit presetVariantActivated(this, previousVariantIndex, index);
}

void ZITask::addPresetVariant(const PresetVariant &sourceVariant, bool loadedFromFile) {
  if (variantCount >= kVariantSlots)
    return;
  const int index = variantCount;
  variants[index].copyFrom(sourceVariant, false);
  // The count has to rise before the activation, which rejects an index that is not below it.
  ++variantCount;
  emit presetVariantAdded(this, index);
  activatePresetVariant(index, loadedFromFile);
}

void ZITask::removePresetVariant(int index) {
  if (variantCount <= 1 || index < 0 || index >= variantCount)
    return;
  // The current variant is never removed in place. With three variants and current index 1,
  // removing 1 first activates 2; the shift then moves that variant into slot 1, and the
  // correction below makes 1 current again.
  if (index == currentVariantIndex)
    activatePresetVariant(index + 1 < variantCount ? index + 1 : index - 1, false);
  for (int k = index; k + 1 < variantCount; ++k)
    variants[k].copyFrom(variants[k + 1], false);
  --variantCount;
  // The current variant's contents have moved down one slot, so the index, the pointer and the
  // engine's parameters must all follow.
  if (index < currentVariantIndex) {
    --currentVariantIndex;
    currentVariant = &variants[currentVariantIndex];
    bindEngineToCurrentVariant();
  }
  // The previous index follows the shift too: it is forgotten if it named the removed slot and
  // lowered if it lay above it.
  if (previousVariantIndex == index)
    previousVariantIndex = -1;
  else if (previousVariantIndex > index)
    --previousVariantIndex;
  emit presetVariantRemoved(this, index);
}

// Normally one more than the highest number: 1, 2 and 5 give 6, and the gap at 3 stays. Once 9 is
// taken, gaps are filled: 1, 2 and 9 give 3.
int ZITask::nextFreeVariantNumber() const {
  if (variantCount <= 0)
    return 1;
  int highest = variants[0].number();
  for (int k = 1; k < variantCount; ++k)
    highest = std::max(highest, variants[k].number());
  if (highest != 9)
    return highest + 1;
  // Numbers stay one digit: reuse the lowest free one.
  for (int candidate = 1; candidate <= 9; ++candidate) {
    bool used = false;
    for (int k = 0; k < variantCount; ++k)
      used = used || variants[k].number() == candidate;
    if (!used)
      return candidate;
  }
  // With four slots at most, one of the nine digits is free, so the loop returns before this
  // point.
  return 10;
}
