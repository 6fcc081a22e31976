// One filter preset variant: its settings, its file, its changed state and its undo history.
#pragma once

#include "engine/profiles/UserFilterParameters.h"
#include "task/TaskTypes.h"

#include <QObject>
#include <QString>

#include <memory>

/// One set of filter settings that the user edits, compares with its preset file, saves, loads and
/// steps through with unlimited undo and redo. Owned by the task (or a page, for temporary copies);
/// host thread only. Every change ends in at most one `presetChanged`; history changes emit
/// `presetHistoryChanged`.
class PresetVariant : public QObject {
  Q_OBJECT
public:
  /// One step of the history: the state on the other side of the step. Owned by the variant.
  struct HistoryEntry {
    int sequence = 0;
    QString undoCaption;
    QString redoCaption;
    QString fileName;
    UserFilterParameters params;
    HistoryEntry *older = nullptr;
    HistoryEntry *newer = nullptr;
  };

  /// The program default preset name.
  static const QString kDefaultName;

  explicit PresetVariant(QObject *parent = nullptr);
  ~PresetVariant() override;
  PresetVariant(const PresetVariant &) = delete;
  PresetVariant &operator=(const PresetVariant &) = delete;

  int number() const { return m_number; }
  void setNumber(int number) { m_number = number; }
  const UserFilterParameters &params() const { return *m_current; }
  const UserFilterParameters &storedParams() const { return *m_stored; }
  const QString &fileName() const { return m_fileName; }
  int historyCounter() const { return m_historyCounter; }
  /// Head of the history list (newest) and the entry the next undo applies; either may be null.
  const HistoryEntry *newestHistoryEntry() const { return m_newest; }
  const HistoryEntry *currentHistoryEntry() const { return m_currentEntry; }
  bool canUndo() const { return m_currentEntry != nullptr; }
  bool canRedo() const { return m_currentEntry != nullptr ? m_currentEntry->newer != nullptr : m_newest != nullptr; }

  static bool isDefaultPresetFile(const QString &name);
  void resetFileName();
  void setFileName(const QString &name);
  /// The file's base name; the custom default preset's is marked "default (…)" unless the name says so.
  QString displayName() const;
  QString variantName(int maxLength = 0) const;
  QString shortName() const;
  QString fullName(bool capital) const;
  bool isChanged() const;

  /// Writes the current settings; a non-zero writer code is returned and nothing changes.
  int saveToFile(const QString &path);
  /// Reads a preset file into the current settings; the reader's code (0 ok).
  int loadFromFile(const QString &path);
  void setPreset(const UserFilterParameters &record, const QString &name);
  /// Reads `path` (the settings kept from the last run) into the current settings with an empty history,
  /// named `name`. With `compareWithName` the stored copy is that file's record (the default preset for the
  /// default name), so the changed mark shows as the user last saw it; else it is the read record. The
  /// reader's code (0 ok); nothing changes on failure.
  int restoreFromFile(const QString &path, const QString &name, bool compareWithName);
  void setParams(const UserFilterParameters &record, bool silent);
  void applyParams(const UserFilterParameters &record, bool silent);
  void resetFilterSettings();
  void resetSharpeningSettings();
  void resetAllSettings(bool alsoStored);
  void copySharedFields(const PresetVariant &other);

  void addHistoryStep(const UserFilterParameters &before, const QString &undoCaption, const QString &redoCaption);
  void undo();
  void redo();
  void goToHistoryStep(int sequence);
  void copyFrom(const PresetVariant &other, bool notify);

  void notifyPresetChanged(bool dataChanged, const QString &oldName, bool loadedFromFile, bool oldChangedState);

signals:
  void presetChanged(Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged);
  void presetHistoryChanged();

private:
  /// The file name resetFileName would take.
  static QString defaultFileName();
  /// Swaps the settings and file name held in `params`/`name` with the entry's.
  static void swapWithEntry(UserFilterParameters &params, QString &name, HistoryEntry &entry);
  /// The stored reference after the file name became `name`.
  void reloadStored(const QString &name);
  void clearHistory();
  /// Deletes every entry newer than the current one (all without a current entry).
  void dropRedoEntries();

  int m_number = 1;
  std::unique_ptr<UserFilterParameters> m_current;
  std::unique_ptr<UserFilterParameters> m_stored;
  QString m_fileName;
  int m_historyCounter = 0;
  HistoryEntry *m_newest = nullptr;
  HistoryEntry *m_currentEntry = nullptr;
};
