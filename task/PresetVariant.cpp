// One filter preset variant: its settings, its file, its changed state and its undo history.
#include "task/PresetVariant.h"

#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "task/PresetByteRanges.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <utility>

// Keeps the current settings beside a stored reference copy, and their difference is the changed
// state. A change that is announced takes isChanged() and the old name before it touches either
// record, then passes both to notifyPresetChanged, which works out what differs. History is a
// doubly linked list whose entries hold the state on the other side of their step, so undo and
// redo exchange an entry with the current state instead of keeping two records per step.
// m_currentEntry is the next step to undo; null beside a non-empty list means every step is
// undone.
const QString PresetVariant::kDefaultName = QStringLiteral("default");

namespace {

/// The options' custom default preset path while the default preset method is 1, else empty.
QString customDefaultPreset() {
  if (globalOptions == nullptr || globalOptions->m_defPresetMethod != 1)
    return QString();
  return globalOptions->m_defaultPreset;
}

// Puts back the panel mode bytes after a whole record was overwritten, so new settings do not
// switch the panel.
void keepPanelMode(UserFilterParameters &target, const UserFilterParameters &kept) {
  const PresetByteRange ranges[] = {kPresetPanelModeRange};
  copyPresetRanges(target, kept, ranges);
}

} // namespace

PresetVariant::PresetVariant(QObject *parent)
    : QObject(parent), m_current(std::make_unique<UserFilterParameters>(defaultFilterParameters)),
      m_stored(std::make_unique<UserFilterParameters>(defaultFilterParameters)) {
  registerTaskMetaTypes();
  // Both records start from defaultFilterParameters whatever file this name points at, so a new
  // variant is not changed.
  m_fileName = defaultFileName();
}

PresetVariant::~PresetVariant() { clearHistory(); }

bool PresetVariant::isDefaultPresetFile(const QString &name) {
  if (name == kDefaultName)
    return true;
  // The program default counts even while a custom default is set, so two names can both be
  // default at once.
  const QString custom = customDefaultPreset();
  return !custom.isEmpty() && name == custom;
}

QString PresetVariant::defaultFileName() {
  const QString custom = customDefaultPreset();
  return custom.isEmpty() ? kDefaultName : custom;
}

void PresetVariant::resetFileName() { setFileName(defaultFileName()); }

void PresetVariant::setFileName(const QString &name) {
  // A default name goes on even when it is the same: displayName depends on the global options, so
  // its text can differ although the name does not.
  if (name == m_fileName && !isDefaultPresetFile(name))
    return;
  const QString oldName = m_fileName;
  const bool oldChanged = isChanged();
  m_fileName = name;
  notifyPresetChanged(false, oldName, false, oldChanged);
}

QString PresetVariant::displayName() const {
  const QString base = QFileInfo(m_fileName).completeBaseName();
  // A name that says it already ("Custom Default", the one Set As Default gives) stands alone: the mark
  // would read "default (Custom Default)".
  if (m_fileName != kDefaultName && isDefaultPresetFile(m_fileName) &&
      !base.contains(QLatin1String("default"), Qt::CaseInsensitive))
    return QStringLiteral("default (") + base + QStringLiteral(")");
  return base;
}

QString PresetVariant::variantName(int maxLength) const {
  QString prefix = tr("Variant #");
  if (maxLength > 0) {
    // The limit applies to the prefix alone, and at least its last character is dropped. With the
    // untranslated prefix and number 2, a limit of 3 gives "Var...2" and a limit of 20 gives
    // "Variant ...2".
    const int keep = std::max(0, std::min(maxLength, prefix.length() - 1));
    prefix = prefix.left(keep) + QStringLiteral("...");
  }
  return prefix + QString::number(m_number);
}

QString PresetVariant::shortName() const { return QStringLiteral("#") + QString::number(m_number); }

QString PresetVariant::fullName(bool capital) const {
  return (capital ? tr("Variant ") : tr("variant ")) + shortName();
}

bool PresetVariant::isChanged() const {
  if (m_current->effectiveChecksum() != m_stored->effectiveChecksum())
    return true;
  // A description edit counts as a change even when the effective checksums agree. The comparison
  // is on raw bytes, so it does not stop at the end of a text.
  const char *a = reinterpret_cast<const char *>(m_current.get()) + kPresetDescriptionOffset;
  const char *b = reinterpret_cast<const char *>(m_stored.get()) + kPresetDescriptionOffset;
  return std::memcmp(a, b, kPresetDescriptionCompared) != 0;
}

void PresetVariant::notifyPresetChanged(bool dataChanged, const QString &oldName, bool loadedFromFile,
                                        bool oldChangedState) {
  // A default file always reports a name change, so listeners refresh its label even if the name
  // stayed the same.
  const bool nameChanged = m_fileName != oldName || isDefaultPresetFile(m_fileName);
  // This compares with the state the caller noted earlier. The first edit of an unchanged preset
  // gives true; a second edit gives false, and the signal then goes out only because of the other
  // flags.
  const bool changedFlagChanged = isChanged() != oldChangedState;
  if (dataChanged || nameChanged || loadedFromFile || changedFlagChanged)
    emit presetChanged(dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
}

int PresetVariant::saveToFile(const QString &path) {
  const int code = m_current->saveToFile(pathToStdString(path).c_str());
  if (code != 0)
    return code;
  const QString oldName = m_fileName;
  // Must be read before the stored copy is overwritten. Afterwards both records are equal, and
  // saving an edited preset would not report that the changed mark went away.
  const bool oldChanged = isChanged();
  *m_stored = *m_current;
  m_fileName = path;
  notifyPresetChanged(false, oldName, false, oldChanged);
  return 0;
}

int PresetVariant::loadFromFile(const QString &path) {
  const bool oldChanged = isChanged();
  const QString oldName = m_fileName;
  // Read into a copy so that a failed read leaves the settings untouched whatever the reader does.
  UserFilterParameters read = *m_current;
  const int code = read.loadFromFile(pathToStdString(path).c_str());
  if (code != 0)
    return code;
  // A file that holds the same settings adds no history step and leaves the redo entries in place.
  if (!read.isEqual(*m_current)) {
    const UserFilterParameters before = *m_current;
    *m_current = read;
    const QString base = QFileInfo(path).completeBaseName();
    // Must run while m_fileName is still the old name, because the entry records that name. After
    // the assignment below, undo would bring back the old settings under the new file's name.
    addHistoryStep(before, QStringLiteral("Undo Load Preset: ") + base, QStringLiteral("Redo Load Preset: ") + base);
  }
  m_fileName = path;
  *m_stored = *m_current;
  notifyPresetChanged(true, oldName, true, oldChanged);
  return 0;
}

void PresetVariant::setPreset(const UserFilterParameters &record, const QString &name) {
  const QString oldName = m_fileName;
  const bool oldChanged = isChanged();
  *m_stored = record;
  *m_current = record;
  m_fileName = name;
  clearHistory();
  emit presetHistoryChanged();
  notifyPresetChanged(true, oldName, false, oldChanged);
}

int PresetVariant::restoreFromFile(const QString &path, const QString &name, bool compareWithName) {
  UserFilterParameters read = *m_current;
  const int code = read.loadFromFile(pathToStdString(path).c_str());
  if (code != 0)
    return code;
  const QString oldName = m_fileName;
  const bool oldChanged = isChanged();
  *m_current = read;
  m_fileName = name;
  // When the kept settings differ from the named file, the variant comes back marked as changed;
  // without the comparison both records are equal and it comes back unchanged.
  if (compareWithName)
    reloadStored(name);
  else
    *m_stored = read;
  // The settings come back as they were left: no step leads back to the ones before the run.
  clearHistory();
  emit presetHistoryChanged();
  notifyPresetChanged(true, oldName, false, oldChanged);
  return 0;
}

// Replaces the whole record, panel mode included, where applyParams keeps the panel mode. Neither
// one touches the stored copy or adds a history step.
void PresetVariant::setParams(const UserFilterParameters &record, bool silent) {
  const bool oldChanged = isChanged();
  *m_current = record;
  if (!silent)
    notifyPresetChanged(true, m_fileName, false, oldChanged);
}

void PresetVariant::applyParams(const UserFilterParameters &record, bool silent) {
  const bool oldChanged = isChanged();
  // Copied before the assignment because keepPanelMode needs the old bytes afterwards.
  const UserFilterParameters kept = *m_current;
  m_current->assignSettings(record);
  keepPanelMode(*m_current, kept);
  if (!silent)
    notifyPresetChanged(true, m_fileName, false, oldChanged);
}

void PresetVariant::resetFilterSettings() {
  const bool oldChanged = isChanged();
  // Bytes outside the listed ranges keep their values, and the stored copy stays, so the reset can
  // itself mark the variant as changed.
  copyPresetRanges(*m_current, defaultFilterParameters, kPresetFilterRanges);
  notifyPresetChanged(true, m_fileName, false, oldChanged);
}

void PresetVariant::resetSharpeningSettings() {
  const bool oldChanged = isChanged();
  copyPresetRanges(*m_current, defaultFilterParameters, kPresetSharpeningRanges);
  notifyPresetChanged(true, m_fileName, false, oldChanged);
}

void PresetVariant::resetAllSettings(bool alsoStored) {
  const QString oldName = m_fileName;
  const bool oldChanged = isChanged();
  const UserFilterParameters kept = *m_current;
  *m_current = defaultFilterParameters;
  // Done before the stored copy is taken, so that both records then hold the same panel mode and
  // compare equal.
  keepPanelMode(*m_current, kept);
  if (alsoStored)
    *m_stored = *m_current;
  // One notification for the settings and the name together.
  m_fileName = defaultFileName();
  notifyPresetChanged(true, oldName, false, oldChanged);
}

// Emits nothing and adds no history step; the caller has to announce the change if anyone must
// know.
void PresetVariant::copySharedFields(const PresetVariant &other) {
  if (&other != this)
    copyPresetRanges(*m_current, *other.m_current, kPresetSharedRanges);
}

void PresetVariant::dropRedoEntries() {
  // The walk runs in one of two directions. With entries 1, 2, 3 and entry 1 current, it starts at
  // 2 and follows newer, leaving 1 as the head. Without a current entry it starts at 3 and follows
  // older until the list is empty.
  HistoryEntry *e = m_currentEntry != nullptr ? m_currentEntry->newer : m_newest;
  // Entries newer than the current one form the head of the list.
  if (m_currentEntry != nullptr)
    m_currentEntry->newer = nullptr;
  while (e != nullptr) {
    // The link is read before the entry is deleted.
    HistoryEntry *next = m_currentEntry != nullptr ? e->newer : e->older;
    delete e;
    e = next;
  }
  m_newest = m_currentEntry;
}

void PresetVariant::clearHistory() {
  // Without a current entry, dropRedoEntries deletes the whole list. The counter runs on, so later
  // steps do not reuse sequence numbers, and signalling is left to the callers.
  m_currentEntry = nullptr;
  dropRedoEntries();
}

void PresetVariant::addHistoryStep(const UserFilterParameters &before, const QString &undoCaption,
                                   const QString &redoCaption) {
  // Redo entries go first, so m_newest is then the current entry and the new one can be linked
  // straight onto it.
  dropRedoEntries();
  auto *entry = new HistoryEntry;
  entry->sequence = ++m_historyCounter;
  entry->undoCaption = undoCaption;
  entry->redoCaption = redoCaption;
  entry->fileName = m_fileName;
  entry->params = before;
  entry->older = m_newest;
  if (m_newest != nullptr)
    m_newest->newer = entry;
  m_newest = entry;
  m_currentEntry = entry;
  emit presetHistoryChanged();
}

void PresetVariant::swapWithEntry(UserFilterParameters &params, QString &name, HistoryEntry &entry) {
  std::swap(params, entry.params);
  std::swap(name, entry.fileName);
}

void PresetVariant::reloadStored(const QString &name) {
  // The program default is a name and not a path, so it is never read from disk.
  if (name == kDefaultName) {
    *m_stored = defaultFilterParameters;
    return;
  }
  UserFilterParameters read = defaultFilterParameters;
  // A stored preset that can no longer be read falls back to the default preset, silently.
  if (read.loadFromFile(pathToStdString(name).c_str()) != 0)
    read = defaultFilterParameters;
  *m_stored = read;
}

void PresetVariant::undo() {
  HistoryEntry *entry = m_currentEntry;
  if (entry == nullptr)
    return;
  const bool oldChanged = isChanged();
  const QString oldName = m_fileName;
  UserFilterParameters noted = *m_current;
  m_current->assignSettings(entry->params);
  m_fileName = entry->fileName;
  // Steps within one file leave the reference alone. Undoing a load of B over an edited A brings
  // back A's edits and reads A again, so they show as changed.
  if (m_fileName != oldName)
    reloadStored(m_fileName);
  // The entry now holds the state just left, which is what redo will apply.
  entry->params = noted;
  entry->fileName = oldName;
  m_currentEntry = entry->older;
  notifyPresetChanged(true, oldName, false, oldChanged);
  emit presetHistoryChanged();
}

void PresetVariant::redo() {
  HistoryEntry *entry = m_currentEntry != nullptr ? m_currentEntry->newer : nullptr;
  // With everything undone, the next step to redo is the oldest entry. Only the head is stored, so
  // it is found by walking down the list.
  if (m_currentEntry == nullptr) {
    entry = m_newest;
    while (entry != nullptr && entry->older != nullptr)
      entry = entry->older;
  }
  if (entry == nullptr)
    return;
  const bool oldChanged = isChanged();
  const QString oldName = m_fileName;
  UserFilterParameters noted = *m_current;
  m_current->assignSettings(entry->params);
  m_fileName = entry->fileName;
  if (m_fileName != oldName)
    reloadStored(m_fileName);
  entry->params = noted;
  entry->fileName = oldName;
  m_currentEntry = entry;
  notifyPresetChanged(true, oldName, false, oldChanged);
  emit presetHistoryChanged();
}

void PresetVariant::goToHistoryStep(int sequence) {
  HistoryEntry *target = nullptr;
  bool currentSeen = false;
  // Meeting the current entry no later than the target means the target lies on the undo side.
  // With entries 1 to 5 and 4 current, target 2 undoes 4, 3 and 2 and leaves 1 current; target 5
  // redoes 5. Target 4 undoes step 4 itself. An unknown number changes nothing.
  for (HistoryEntry *e = m_newest; e != nullptr; e = e->older) {
    if (e == m_currentEntry)
      currentSeen = true;
    if (e->sequence == sequence) {
      target = e;
      break;
    }
  }
  if (target == nullptr)
    return;
  const bool oldChanged = isChanged();
  const QString oldName = m_fileName;
  // The steps run on a scratch state, so the settings are assigned, the reference reloaded and the
  // signals sent once for the whole jump.
  UserFilterParameters scratch = *m_current;
  QString scratchName = m_fileName;
  if (currentSeen) {
    // The target is the current entry or older: undo steps down to it.
    for (HistoryEntry *e = m_currentEntry;; e = e->older) {
      // Each entry passed takes the state that was left, just as a single undo would do, so later
      // undo and redo still work step by step.
      swapWithEntry(scratch, scratchName, *e);
      if (e == target)
        break;
    }
    m_currentEntry = target->older;
  } else {
    HistoryEntry *e = m_currentEntry != nullptr ? m_currentEntry->newer : nullptr;
    if (e == nullptr) {
      e = m_newest;
      // The list cannot be empty here, since the target was found in it.
      while (e->older != nullptr)
        e = e->older;
    }
    for (;; e = e->newer) {
      swapWithEntry(scratch, scratchName, *e);
      if (e == target)
        break;
    }
    m_currentEntry = target;
  }
  m_current->assignSettings(scratch);
  m_fileName = scratchName;
  if (m_fileName != oldName)
    reloadStored(m_fileName);
  notifyPresetChanged(true, oldName, false, oldChanged);
  emit presetHistoryChanged();
}

void PresetVariant::copyFrom(const PresetVariant &other, bool notify) {
  // Copying from itself would delete the very history it is about to read.
  if (&other == this)
    return;
  const QString oldName = m_fileName;
  const uint32_t oldChecksum = m_current->checksum();
  const bool oldChanged = isChanged();
  *m_current = *other.m_current;
  m_number = other.m_number;
  m_fileName = other.m_fileName;
  m_historyCounter = other.m_historyCounter;
  clearHistory();
  // Copy from the oldest to the newest so each copy goes to the head.
  const HistoryEntry *oldest = other.m_newest;
  while (oldest != nullptr && oldest->older != nullptr)
    oldest = oldest->older;
  for (const HistoryEntry *src = oldest; src != nullptr; src = src->newer) {
    auto *entry = new HistoryEntry;
    entry->sequence = src->sequence;
    entry->undoCaption = src->undoCaption;
    entry->redoCaption = src->redoCaption;
    entry->fileName = src->fileName;
    entry->params = src->params;
    entry->older = m_newest;
    if (m_newest != nullptr)
      m_newest->newer = entry;
    m_newest = entry;
    // The position is carried over by matching the source entry, as the copies have their own
    // addresses. If the source has no current entry, it stays null from clearHistory.
    if (src == other.m_currentEntry)
      m_currentEntry = entry;
  }
  if (notify) {
    notifyPresetChanged(m_current->checksum() != oldChecksum, oldName, false, oldChanged);
    emit presetHistoryChanged();
  }
}
