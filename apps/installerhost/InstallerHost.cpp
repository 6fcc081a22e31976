// The installer host's run: sections from the plug-ins' factories, the payload and the post-install step.
#include "apps/installerhost/InstallerHost.h"

#include "platform/installer/InstallerPlugin.h"
#include "platform/installer/PrivilegedScriptRunner.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibrary>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

namespace {

const char *const kPluginNames[] = {"HostLocator", "InstallReport"};

std::ostream &operator<<(std::ostream &out, const QString &text) {
  return out << text.toUtf8().constData();
}

/// In the automatic run every alert takes its default (first) button and is printed instead of shown.
class AutomaticPrompter : public InstallerPrompter {
public:
  explicit AutomaticPrompter(std::ostream &out) : m_out(out) {}
  int alert(Style, const QString &message, const QString &informativeText, const QStringList &buttons) override {
    m_out << "alert: " << message << " | " << informativeText << " -> " << buttons.value(0) << "\n";
    return 0;
  }
  QString chooseFolder(const QString &, const QString &, const QString &) override { return QString(); }

private:
  std::ostream &m_out;
};

/// In the automatic run the file manager is not opened: what it would show is printed.
class AutomaticRevealer : public FileRevealer {
public:
  explicit AutomaticRevealer(std::ostream &out) : m_out(out) {}
  bool reveal(const QStringList &paths) override {
    for (const QString &path : paths) {
      m_out << "reveal: " << path << "\n";
    }
    return !paths.isEmpty();
  }

private:
  std::ostream &m_out;
};

/// The host's window for one pane: its title, its view, Back and Continue. Returns 0 for Continue, 1 for
/// Back. The view stays the pane's: it leaves the window before the window goes.
int showPane(InstallerPane &pane) {
  QDialog window;
  window.setWindowTitle(QStringLiteral("Install Zolt Image 8"));
  auto *layout = new QVBoxLayout(&window);
  auto *title = new QLabel(pane.title());
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
  title->setFont(titleFont);
  title->setVisible(!pane.title().isEmpty());
  layout->addWidget(title);
  QWidget *view = pane.contentView();
  if (view) {
    layout->addWidget(view, 1);
    view->show();
  }
  window.resize(std::max(window.sizeHint().width(), 620), std::max(window.sizeHint().height(), 440));
  struct ViewReturn {
    QWidget *view;
    ~ViewReturn() {
      if (view) {
        view->hide();
        view->setParent(nullptr);
      }
    }
  } viewReturn{view};
  auto *buttons = new QHBoxLayout;
  auto *back = new QPushButton(QStringLiteral("Go Back"));
  auto *next = new QPushButton(QStringLiteral("Continue"));
  back->setEnabled(pane.previousEnabled());
  next->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(back);
  buttons->addWidget(next);
  layout->addLayout(buttons);
  QObject::connect(back, &QPushButton::clicked, &window, [&window] { window.done(1); });
  QObject::connect(next, &QPushButton::clicked, &window, [&window] { window.done(0); });
  return window.exec() == 1 ? 1 : 0;
}

/// Copies the payload folder's tree into `destination`. Entries come from listing the folder, so every
/// name is a plain name inside it; links are not copied (one could point anywhere).
bool copyTree(const QString &source, const QString &destination, int &files, std::ostream &out) {
  if (!QDir().mkpath(destination)) {
    out << "payload: error cannot create " << destination << "\n";
    return false;
  }
  const QFileInfoList entries =
      QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo &entry : entries) {
    const QString to = destination + QLatin1Char('/') + entry.fileName();
    if (entry.isSymLink()) {
      out << "payload: skipped link " << entry.filePath() << "\n";
    } else if (entry.isDir()) {
      if (!copyTree(entry.filePath(), to, files, out)) {
        return false;
      }
    } else if (entry.isFile()) {
      QFile::remove(to);
      if (!QFile::copy(entry.filePath(), to)) {
        out << "payload: error cannot copy " << entry.filePath() << "\n";
        return false;
      }
      ++files;
    }
  }
  return true;
}

QString configurationText(const QVariantMap &configuration, const char *key) {
  const QVariant value = configuration.value(QString::fromLatin1(key));
  return value.type() == QVariant::String ? value.toString() : QString();
}

class InstallerRun {
public:
  InstallerRun(const InstallerHostOptions &options, std::ostream &out)
      : m_options(options), m_out(out), m_prompter(out), m_revealer(out),
        m_bundle(options.package + QStringLiteral("/Resources")) {
    m_state.targetPath = options.target;
    m_state.targetVolumePath = options.volume.isEmpty() ? options.target : options.volume;
    if (options.automatic) {
      m_services.prompter = &m_prompter;
      m_services.fileRevealer = &m_revealer;
    }
    installInstallerServices(&m_services);
  }

  int run() {
    if (!loadPlugins() || !introduction()) {
      return 1;
    }
    if (!runSections(m_plugins[0]) || !installPayload()) {
      return 1;
    }
    const bool installed = postInstall();
    runSections(m_plugins[1]);
    report();
    return installed ? 0 : 1;
  }

private:
  struct Plugin {
    std::unique_ptr<QLibrary> library;
    InstallerSectionFactory factory = nullptr;
  };

  bool loadPlugins() {
    for (const char *name : kPluginNames) {
      Plugin plugin;
      plugin.library = std::make_unique<QLibrary>(m_options.package + QStringLiteral("/Plugins/") +
                                                  QString::fromLatin1(name) + QStringLiteral(".so"));
      if (plugin.library->load()) {
        plugin.factory =
            reinterpret_cast<InstallerSectionFactory>(plugin.library->resolve(kInstallerSectionFactoryName));
      }
      m_out << "plugin: " << name << " load: " << (plugin.factory ? 1 : 0) << "\n";
      if (!plugin.factory) {
        m_out << "plugin: error " << plugin.library->errorString() << "\n";
        return false;
      }
      m_plugins.push_back(std::move(plugin));
    }
    return true;
  }

  // The package's first section: loads the configuration, or stops the installation.
  bool introduction() {
    using Init = void (*)(SharedDictionary *, const Bundle *);
    const auto init = reinterpret_cast<Init>(m_plugins[0].library->resolve("InitSharedDictionaryWithProductConf"));
    if (init) {
      init(&m_dictionary, &m_bundle);
    }
    const QVariantMap configuration = m_dictionary.map().value(QStringLiteral("Configuration")).toMap();
    if (configurationText(configuration, "ProductID").isEmpty() ||
        configurationText(configuration, "ProductBundleName").isEmpty()) {
      currentPrompter().alert(InstallerPrompter::Style::critical, QStringLiteral("The installer package is damaged."),
                              QStringLiteral("Its configuration InstallerConf.plist is missing or unreadable. "
                                             "Nothing was installed."),
                              {QStringLiteral("OK")});
      m_out << "introduction: error InstallerConf.plist is missing or unreadable\n";
      return false;
    }
    m_out << "introduction: " << configurationText(configuration, "ProductID") << "\n";
    return true;
  }

  bool runSections(const Plugin &plugin) {
    for (int index = 0;; ++index) {
      std::unique_ptr<InstallerSection> section(plugin.factory(index, &m_services));
      if (!section) {
        break;
      }
      section->attach(&m_dictionary, &m_bundle, &m_state);
      const bool load = section->shouldLoad();
      m_out << "section: " << section->name() << " load: " << (load ? 1 : 0) << "\n";
      if (load && !runPanes(*section)) {
        return false;
      }
    }
    return true;
  }

  // Shows the section's panes in order; false when an automatic run meets a pane that keeps the user.
  bool runPanes(InstallerSection &section) {
    int index = 0;
    int arrival = 0; // the direction the pane is entered from
    while (index < section.paneCount()) {
      InstallerPane *pane = section.paneAt(index);
      pane->willEnterPane(arrival);
      pane->didEnterPane(arrival);
      int direction = 0;
      bool exits = false;
      while (!exits) {
        if (m_options.automatic) {
          clickNamedButtons(*pane);
        }
        direction = m_options.automatic ? 0 : showPane(*pane);
        exits = pane->shouldExitPane(direction);
        m_out << "pane: " << pane->title() << " exit: " << (exits ? 1 : 0) << "\n";
        if (!exits && m_options.automatic) {
          m_out << "installation: stopped at pane " << pane->title() << "\n";
          return false; // nobody can change what keeps the pane
        }
      }
      pane->didExitPane(direction);
      // Back from a section's first pane enters it again: sections before it have run already.
      index = direction == 0 ? index + 1 : std::max(index - 1, 0);
      arrival = direction;
    }
    return true;
  }

  // The automatic run presses the pane's buttons that --click names, as a user would before Continue.
  void clickNamedButtons(InstallerPane &pane) {
    QWidget *view = pane.contentView();
    if (!view) {
      return;
    }
    for (const QString &name : m_options.clicks) {
      for (QAbstractButton *button : view->findChildren<QAbstractButton *>(name)) {
        if (button->isEnabled()) {
          m_out << "click: " << name << "\n";
          button->click();
        }
      }
    }
  }

  QString productFolder() const {
    const QVariantMap configuration = m_dictionary.map().value(QStringLiteral("Configuration")).toMap();
    return m_state.targetPath + QLatin1Char('/') + configurationText(configuration, "ProductDir");
  }

  bool installPayload() {
    int files = 0;
    if (!copyTree(m_options.package + QStringLiteral("/Payload"), m_state.targetPath, files, m_out)) {
      return false;
    }
    m_out << "payload: " << files << " files into " << m_state.targetPath << "\n";
    return true;
  }

  bool postInstall() {
    const QVariantMap configuration = m_dictionary.map().value(QStringLiteral("Configuration")).toMap();
    const QString productID = configurationText(configuration, "ProductID");
    const QString script =
        QDir::homePath() + QStringLiteral("/Library/postflight-") + productID + QStringLiteral(".sh");
    const QString step = m_bundle.pathForResource(QStringLiteral("run-postinstall.sh"));
    if (productID.contains(QLatin1Char('/')) || step.isEmpty()) {
      m_out << "postinstall: error no post-install step\n";
      return false;
    }
    const std::unique_ptr<PrivilegedScriptRunner> runner = PrivilegedScriptRunner::createDefault();
    const ScriptRunResult result = runner->run(step, {script, productFolder(), m_bundle.resourcePath()});
    if (!result.ok) {
      m_out << "postinstall: error " << result.errorNumber << " " << result.errorMessage << "\n";
      return false;
    }
    m_out << "postinstall: ok\n";
    return true;
  }

  void report() {
    const QString source = m_dictionary.map().value(QStringLiteral("SourcePath")).toString();
    m_out << "report: product " << source << (QFileInfo::exists(source) ? " installed" : " missing") << "\n";
    const QString item = QFileInfo(source).fileName();
    for (const QString &folder : m_dictionary.map().value(QStringLiteral("TargetFolders")).toStringList()) {
      const QFileInfo installed(folder + QLatin1Char('/') + item);
      m_out << "report: target " << installed.filePath() << (installed.exists() ? " installed" : " missing") << "\n";
    }
  }

  const InstallerHostOptions &m_options;
  std::ostream &m_out;
  AutomaticPrompter m_prompter;
  AutomaticRevealer m_revealer;
  InstallerServices m_services;
  SharedDictionary m_dictionary;
  Bundle m_bundle;
  InstallerState m_state;
  std::vector<Plugin> m_plugins;
};

} // namespace

bool parseInstallerHostArguments(const QStringList &arguments, InstallerHostOptions &options, QString &error) {
  for (int i = 0; i < arguments.size(); ++i) {
    const QString &argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == QLatin1String("--auto")) {
      options.automatic = true;
    } else if (hasValue && argument == QLatin1String("--package")) {
      options.package = arguments[++i];
    } else if (hasValue && argument == QLatin1String("--target")) {
      options.target = arguments[++i];
    } else if (hasValue && argument == QLatin1String("--volume")) {
      options.volume = arguments[++i];
    } else if (hasValue && argument == QLatin1String("--click")) {
      options.clicks.append(arguments[++i]);
    } else {
      error = QStringLiteral("unknown or incomplete argument: ") + argument;
      return false;
    }
  }
  if (options.package.isEmpty() || options.target.isEmpty()) {
    error = QStringLiteral("--package DIR and --target ROOT are required");
    return false;
  }
  options.package = QDir(options.package).absolutePath();
  options.target = QDir::cleanPath(QDir(options.target).absolutePath());
  if (!options.volume.isEmpty()) {
    options.volume = QDir::cleanPath(QDir(options.volume).absolutePath());
  }
  return true;
}

int runInstallerHost(const InstallerHostOptions &options, std::ostream &out) {
  InstallerRun run(options, out);
  const int status = run.run();
  installInstallerServices(nullptr);
  return status;
}
