// The payload step of the installer host: copies the product folder into the target and can undo it.
#pragma once

#include <QString>

#include <iosfwd>
#include <vector>

/// What one run wrote into the target, so that a later failure can put the target back as it was:
/// entries the run created are removed newest first; entries it replaced were moved aside beside
/// themselves and come back. Owned by the host's run; main thread only.
class InstallJournal {
public:
  /// Records an entry the run has just created.
  void created(const QString &path);
  /// Moves the existing entry at `path` aside before the run replaces it; false (with the system's
  /// reason in `why`) when it cannot be moved.
  bool setAside(const QString &path, QString *why);
  /// Removes what the run created and brings back what it set aside.
  void undo();
  /// The run completed: the set-aside entries are removed, nothing can be undone any more.
  void commit();

private:
  struct Entry {
    QString path;
    QString saved; ///< empty: the run created `path`
  };
  std::vector<Entry> m_entries;
};

/// Makes `folder` and every missing folder above it, recording each one made in `journal`; false with
/// "<path>: <reason>" in `error` when one cannot be made.
bool makePayloadFolders(const QString &folder, InstallJournal &journal, QString &error);

/// Copies the tree of the folder `source` into `destination`, recording every entry in `journal`.
/// Entries come from listing the folder, so every name is a plain name inside it; links are not copied
/// (one could point anywhere) and a link in the destination's place is not written through. False at
/// the first entry that cannot be made, with "<destination path>: <the system's reason>" in `error`;
/// `files` counts the files copied. Prints a line for each skipped link.
bool copyPayloadTree(const QString &source, const QString &destination, InstallJournal &journal, int &files,
                     QString &error, std::ostream &out);
