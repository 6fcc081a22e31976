// Our own layer in place of the Installer plug-in interface: sections, panes and what they reach.
#pragma once

#include <QString>
#include <QVariantMap>

class QWidget;

/// The dictionary that every section of one installation shares. Owned by the host's run; sections
/// reach it by pointer. Not thread-safe: everything of an installation runs on the host's main thread.
class SharedDictionary {
public:
  QVariantMap &map() { return m_map; }
  const QVariantMap &map() const { return m_map; }

private:
  QVariantMap m_map;
};

/// A plug-in's resource folder. Resource names are plain file names: a name with a "/" or the names
/// "." and ".." find nothing, so a name from outside cannot leave the folder. Only regular files are
/// resources: a pipe or device in their place would block whoever opens it.
class Bundle {
public:
  explicit Bundle(QString resourceFolder = QString()) : m_folder(std::move(resourceFolder)) {}
  const QString &resourcePath() const { return m_folder; }
  /// The resource's full path, or an empty text when the name is unusable or no such regular file exists.
  QString pathForResource(const QString &name) const;

private:
  QString m_folder;
};

/// Where the installation goes: the chosen volume and the folder the payload is installed into.
struct InstallerState {
  QString targetVolumePath;
  QString targetPath;
};

class InstallerSection;

/// One page of a section. The host calls the four steps around showing it; a direction of 0 is
/// forward (Continue), anything else is not.
class InstallerPane {
public:
  explicit InstallerPane(InstallerSection *section) : m_section(section) {}
  virtual ~InstallerPane() = default;
  InstallerSection *section() const { return m_section; }
  virtual QString title() const = 0;
  /// The pane's own view, owned by the pane and made on first call; the host shows it between the
  /// title and its buttons. Null: the pane has no view of its own.
  virtual QWidget *contentView() { return nullptr; }
  virtual void willEnterPane(int direction) { (void)direction; }
  virtual void didEnterPane(int direction) { (void)direction; }
  /// False keeps the user on the pane.
  virtual bool shouldExitPane(int direction) {
    (void)direction;
    return true;
  }
  virtual void didExitPane(int direction) { (void)direction; }
  void setPreviousEnabled(bool enabled) { m_previousEnabled = enabled; }
  bool previousEnabled() const { return m_previousEnabled; }

private:
  InstallerSection *m_section;
  bool m_previousEnabled = true;
};

/// One section of an installer package: asked once whether it loads, then its panes are shown in order.
/// The host attaches the run's dictionary, the section's bundle and the installer state before asking.
class InstallerSection {
public:
  virtual ~InstallerSection() = default;
  /// The name the host prints for the section.
  virtual QString name() const = 0;
  virtual bool shouldLoad() { return true; }
  /// The section's panes in showing order; the section owns them.
  virtual int paneCount() const { return 0; }
  virtual InstallerPane *paneAt(int index) {
    (void)index;
    return nullptr;
  }

  void attach(SharedDictionary *dictionary, const Bundle *bundle, const InstallerState *state) {
    m_dictionary = dictionary;
    m_bundle = bundle;
    m_state = state;
  }
  SharedDictionary *sharedDictionary() const { return m_dictionary; }
  const Bundle *bundle() const { return m_bundle; }
  const InstallerState *installerState() const { return m_state; }

  /// Ends the installation before anything is installed (the section has told the user why); the host
  /// asks after each step of the section.
  void stopInstallation() { m_stopped = true; }
  bool installationStopped() const { return m_stopped; }

private:
  SharedDictionary *m_dictionary = nullptr;
  const Bundle *m_bundle = nullptr;
  const InstallerState *m_state = nullptr;
  bool m_stopped = false;
};
