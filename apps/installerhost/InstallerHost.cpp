// The installer host's run: sections from the plug-ins' factories, the payload and the post-install step.
#include "apps/installerhost/InstallerHost.h"

#include "apps/installerhost/PayloadCopy.h"
#include "platform/elf/ElfObjectCheck.h"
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

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

namespace {

// Takes an installation from the package's plug-ins to an exit status. The sections of the first
// plug-in run before the payload is copied and those of the second after the outcome is known, so
// the order of these names matters. Sections and host share one dictionary, one bundle and one
// state, through which the configuration and the target reach the later steps. The payload copy
// writes its changes to a journal, which is committed once the post-install step has succeeded and
// undone when either step fails. An automatic run answers alerts and panes itself and prints what
// it did.
const char *const kPluginNames[] = {"HostLocator", "InstallReport"};

// Writes UTF-8 whatever the locale is. The text goes out as a C string, so it ends at an embedded
// null character.
std::ostream &operator<<(std::ostream &out, const QString &text) {
  return out << text.toUtf8().constData();
}

/// In the automatic run every alert takes its default (first) button and is printed instead of shown.
class AutomaticPrompter : public InstallerPrompter {
public:
  explicit AutomaticPrompter(std::ostream &out) : m_out(out) {}
  // The returned 0 is the index of the first button. value(0) gives an empty text for an empty
  // button list, where a plain index would be out of range.
  int alert(Style, const QString &message, const QString &informativeText, const QStringList &buttons) override {
    m_out << "alert: " << message << " | " << informativeText << " -> " << buttons.value(0) << "\n";
    return 0;
  }
  // Nobody can pick a folder in an automatic run, so the answer is an empty text at once, without
  // a dialog.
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
    // Only an empty list counts as nothing revealed; whether the paths exist is not checked.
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
  // The size hint wins only where it is larger than 620 by 440: a pane asking for 700 by 300 opens
  // at 700 by 440.
  window.resize(std::max(window.sizeHint().width(), 620), std::max(window.sizeHint().height(), 440));
  // Declared after the window, so it is destroyed before it on every way out. Without the
  // detaching, the window would delete the view as its child and leave the pane with a dangling
  // pointer. A pane without a view needs nothing.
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
  // The codes given to done() are the directions the panes are asked with: 1 is back, 0 is
  // forward.
  QObject::connect(back, &QPushButton::clicked, &window, [&window] { window.done(1); });
  QObject::connect(next, &QPushButton::clicked, &window, [&window] { window.done(0); });
  return window.exec() == 1 ? 1 : 0;
}

// Gives a value only when the configuration holds it as text. A missing key, a number or a boolean
// gives an empty text instead of a converted one, so callers need a single isEmpty() test for
// absent and wrongly typed values.
QString configurationText(const QVariantMap &configuration, const char *key) {
  const QVariant value = configuration.value(QString::fromLatin1(key));
  return value.type() == QVariant::String ? value.toString() : QString();
}

/// ProductDir names the product's one folder below the target: the uninstaller removes that folder whole.
bool isProductFolderName(const QString &name) {
  // The name is appended to the target and to the payload folder. An empty name or "." would mean
  // those folders themselves, ".." their parent, and a name such as "a/b" a folder further down.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

/// The first entry of `folder` that is not a regular file (links followed), or an empty text. A pipe or
/// device would block the reader that opens it; a folder is no resource.
QString firstIrregularEntry(const QString &folder) {
  // Hidden adds the dot files and System the pipes, devices and broken links that the listing
  // would otherwise leave out. Sorting by name makes the reported entry the same on each run. A
  // missing folder lists nothing and so passes.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo &entry : entries) {
    // A link to a regular file passes; a broken link or a link to a folder does not. Subfolders
    // are refused themselves, so there is no need to descend into them.
    if (!entry.isFile()) {
      return entry.filePath();
    }
  }
  return QString();
}

/// The key under which the host tells the install report pane why the installation failed.
const QString kInstallationError = QStringLiteral("InstallationError");

// One installation from start to finish. The options and the stream are kept as references and
// must outlive the object.
class InstallerRun {
public:
  InstallerRun(const InstallerHostOptions &options, std::ostream &out)
      : m_options(options), m_out(out), m_prompter(out), m_revealer(out),
        m_bundle(options.package + QStringLiteral("/Resources")) {
    m_state.targetPath = options.target;
    m_state.targetVolumePath = options.volume.isEmpty() ? options.target : options.volume;
    // An interactive run leaves both fields as InstallerServices sets them up.
    if (options.automatic) {
      m_services.prompter = &m_prompter;
      m_services.fileRevealer = &m_revealer;
    }
    installInstallerServices(&m_services);
  }

  int run() {
    // The order is fixed: introduction() calls into the first plug-in, and its sections need the
    // configuration that introduction() checks. A failure here returns before the journal has an
    // entry, so there is nothing to undo.
    if (!loadPlugins() || !introduction() || !runSections(m_plugins[0])) {
      return 1;
    }
    QString failure;
    const bool installed = installPayload(failure) && postInstall(failure);
    if (installed) {
      // The replaced originals are given up only now; until the post-install step has succeeded,
      // undo() can still bring them back.
      m_journal.commit();
    } else {
      // All or nothing: the target goes back to what it was before the run.
      m_journal.undo();
      // The journal has no entry for this script, so undo() leaves it and it is removed
      // separately. An empty path removes nothing.
      QFile::remove(postflightScriptPath());
      // Has to be set before the second plug-in's sections run, because they get the reason from
      // the dictionary. report() also stops at this key.
      m_dictionary.map().insert(kInstallationError, failure);
      m_out << "installation: failed, nothing was installed: " << failure << "\n";
    }
    // Runs after success and failure alike. Its result is dropped, since the exit status depends
    // on the installation alone.
    runSections(m_plugins[1]);
    report();
    return installed ? 0 : 1;
  }

private:
  // A QLibrary can be neither copied nor moved, so it is held by pointer to let the vector move
  // its elements.
  struct Plugin {
    std::unique_ptr<QLibrary> library;
    InstallerSectionFactory factory = nullptr;
  };

  // Fills m_plugins in the order of kPluginNames, which the fixed indexes 0 and 1 in run() rely
  // on. The first plug-in that fails ends the loop, and the later ones are not tried.
  bool loadPlugins() {
    for (const char *name : kPluginNames) {
      const QString path =
          m_options.package + QStringLiteral("/Plugins/") + QString::fromLatin1(name) + QStringLiteral(".so");
      // A cut object makes the system loader fault (SIGBUS) instead of failing: it is checked first.
      std::string why;
      if (!elfcheck::isCompleteElfObject(QFile::encodeName(path).constData(), &why)) {
        m_out << "plugin: " << name << " load: 0\n";
        return packageDamaged(QStringLiteral("Its plug-in ") + path + QLatin1Char(' ') + QString::fromStdString(why) +
                              QLatin1Char('.'));
      }
      Plugin plugin;
      plugin.library = std::make_unique<QLibrary>(path);
      // A library that does not load and one without the factory function both leave the factory
      // null, so the single test below covers both.
      if (plugin.library->load()) {
        plugin.factory =
            reinterpret_cast<InstallerSectionFactory>(plugin.library->resolve(kInstallerSectionFactoryName));
      }
      m_out << "plugin: " << name << " load: " << (plugin.factory ? 1 : 0) << "\n";
      if (!plugin.factory) {
        return packageDamaged(QStringLiteral("Its plug-in ") + path + QStringLiteral(" cannot be loaded: ") +
                              plugin.library->errorString() + QLatin1Char('.'));
      }
      m_plugins.push_back(std::move(plugin));
    }
    return true;
  }

  // The damaged-package alert; always false, the installation stops before anything is written.
  bool packageDamaged(const QString &why) {
    currentPrompter().alert(InstallerPrompter::Style::critical, QStringLiteral("The installer package is damaged."),
                            why + QStringLiteral(" Nothing was installed."), {QStringLiteral("OK")});
    m_out << "package: error " << why << "\n";
    return false;
  }

  // The package's first section: checks the resources and loads the configuration, or stops the installation.
  bool introduction() {
    // Comes before the plug-in's init function, which is handed the bundle and may open its
    // resources.
    const QString irregular = firstIrregularEntry(m_bundle.resourcePath());
    if (!irregular.isEmpty()) {
      m_out << "introduction: error " << irregular << " is not a regular file\n";
      return packageDamaged(QStringLiteral("Its resource ") + irregular + QStringLiteral(" is not a regular file."));
    }
    using Init = void (*)(SharedDictionary *, const Bundle *);
    // The function is found by name alone, so the compiler cannot check this signature: it must
    // match the one in the plug-in exactly.
    const auto init = reinterpret_cast<Init>(m_plugins[0].library->resolve("InitSharedDictionaryWithProductConf"));
    if (init) {
      init(&m_dictionary, &m_bundle);
    }
    // An absent configuration turns into an empty map here, so it fails the same test as one that
    // lacks its ProductID.
    const QVariantMap configuration = m_dictionary.map().value(QStringLiteral("Configuration")).toMap();
    if (configurationText(configuration, "ProductID").isEmpty() ||
        configurationText(configuration, "ProductBundleName").isEmpty()) {
      m_out << "introduction: error InstallerConf.plist is missing or unreadable\n";
      return packageDamaged(QStringLiteral("Its configuration InstallerConf.plist is missing or unreadable."));
    }
    if (!isProductFolderName(configurationText(configuration, "ProductDir"))) {
      m_out << "introduction: error InstallerConf.plist names no product folder\n";
      return packageDamaged(QStringLiteral("Its configuration InstallerConf.plist names no product folder "
                                           "(ProductDir: one folder name below the installation folder)."));
    }
    // Without it the installation would leave no settings for the plug-in and nothing to uninstall with.
    const QVariant customPostflight = configuration.value(QStringLiteral("CustomPostflight"));
    // Only a real boolean counts: a text "true" or a number 1 does not make the script required.
    if (customPostflight.type() == QVariant::Bool && customPostflight.toBool() &&
        m_bundle.pathForResource(QStringLiteral("postflight.sh")).isEmpty()) {
      m_out << "introduction: error no postflight.sh\n";
      return packageDamaged(QStringLiteral("Its resource postflight.sh is missing."));
    }
    m_out << "introduction: " << configurationText(configuration, "ProductID") << "\n";
    return true;
  }

  // Asks the factory for section 0, 1, 2 and so on until it returns null, so a factory has to end
  // its sequence that way. Each section is owned here and destroyed before the next one is made;
  // what must last longer belongs in the shared dictionary or state.
  bool runSections(const Plugin &plugin) {
    for (int index = 0;; ++index) {
      std::unique_ptr<InstallerSection> section(plugin.factory(index, &m_services));
      if (!section) {
        break;
      }
      // The section gets the shared objects before it is asked anything, so that shouldLoad() can
      // already use them.
      section->attach(&m_dictionary, &m_bundle, &m_state);
      const bool load = section->shouldLoad();
      m_out << "section: " << section->name() << " load: " << (load ? 1 : 0) << "\n";
      // Tested before `load`, because a section that declines to load may still stop the
      // installation.
      if (section->installationStopped()) {
        m_out << "installation: stopped by section " << section->name() << "\n";
        return false;
      }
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
      // The enter calls are made once per arrival. A pane that refuses to exit is shown again by
      // the loop below without being entered again.
      pane->willEnterPane(arrival);
      pane->didEnterPane(arrival);
      int direction = 0;
      bool exits = false;
      while (!exits) {
        if (m_options.automatic) {
          clickNamedButtons(*pane);
        }
        // An automatic run opens no window and always asks to go forward.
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
      // The next pane learns how it was reached: Back on pane 2 leads to index 1 with arrival 1.
      // Back on pane 0 enters pane 0 again, also with arrival 1.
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
      // Names are taken in the order given, so one click can enable the button of a later name.
      // Several buttons sharing a name are each pressed, and a name that matches none is passed
      // over.
      for (QAbstractButton *button : view->findChildren<QAbstractButton *>(name)) {
        // click() does nothing on a disabled button, so without this test the line printed below
        // would report a press that did not happen.
        if (button->isEnabled()) {
          m_out << "click: " << name << "\n";
          button->click();
        }
      }
    }
  }

  // introduction() has accepted this name before the payload step builds paths from it.
  QString productDir() const {
    const QVariantMap configuration = m_dictionary.map().value(QStringLiteral("Configuration")).toMap();
    return configurationText(configuration, "ProductDir");
  }

  QString postflightScriptPath() const {
    const QVariantMap configuration = m_dictionary.map().value(QStringLiteral("Configuration")).toMap();
    const QString productID = configurationText(configuration, "ProductID");
    // A "/" in the ID would lead to a file in another folder, so the path stays empty and
    // postInstall() fails on it. An ID "abc" gives Library/postflight-abc.sh in the home folder.
    if (productID.contains(QLatin1Char('/'))) {
      return QString();
    }
    return QDir::homePath() + QStringLiteral("/Library/postflight-") + productID + QStringLiteral(".sh");
  }

  // The payload is the product folder: Payload/<ProductDir> goes to <target>/<ProductDir>.
  bool installPayload(QString &failure) {
    const QString source = m_options.package + QStringLiteral("/Payload/") + productDir();
    const QFileInfo payload(source);
    // isDir() follows links, so a link to a folder needs its own test; otherwise the copy could
    // read a tree outside the package.
    if (!payload.isDir() || payload.isSymLink()) {
      failure = QStringLiteral("the package has no payload folder ") + source;
      m_out << "payload: error " << failure << "\n";
      return false;
    }
    int files = 0;
    QString error;
    // The target and its missing parents come first, because copyPayloadTree makes only the
    // destination folder itself and needs the parent to exist. Whatever was made before a failure
    // is in the journal for run() to undo.
    if (!makePayloadFolders(m_state.targetPath, m_journal, error) ||
        !copyPayloadTree(source, m_state.targetPath + QLatin1Char('/') + productDir(), m_journal, files, error,
                         m_out)) {
      failure = QStringLiteral("cannot copy the payload to ") + error;
      m_out << "payload: error " << failure << "\n";
      return false;
    }
    m_out << "payload: " << files << " files into " << m_state.targetPath << "\n";
    return true;
  }

  // Runs the step with three arguments whose order the script depends on: the postflight script,
  // the installed product folder and the resource folder. False makes run() take the payload back
  // as well.
  bool postInstall(QString &failure) {
    const QString script = postflightScriptPath();
    const QString step = m_bundle.pathForResource(QStringLiteral("run-postinstall.sh"));
    if (script.isEmpty() || step.isEmpty()) {
      failure = QStringLiteral("the package has no post-install step run-postinstall.sh");
      m_out << "postinstall: error " << failure << "\n";
      return false;
    }
    const std::unique_ptr<PrivilegedScriptRunner> runner = PrivilegedScriptRunner::createDefault();
    const ScriptRunResult result =
        runner->run(step, {script, m_state.targetPath + QLatin1Char('/') + productDir(), m_bundle.resourcePath()});
    if (!result.ok) {
      QString message = result.errorMessage;
      // The reason becomes part of a one-line message, so a text of two lines "a" and "b" turns
      // into "a; b".
      message.replace(QLatin1Char('\n'), QStringLiteral("; "));
      failure = QStringLiteral("the post-install step failed (") + QString::number(result.errorNumber) +
                QStringLiteral("): ") + message;
      m_out << "postinstall: error " << result.errorNumber << " " << result.errorMessage << "\n";
      return false;
    }
    m_out << "postinstall: ok\n";
    return true;
  }

  void report() {
    if (m_dictionary.map().contains(kInstallationError)) {
      return; // nothing to show but the failure printed above
    }
    // A missing key gives an empty path, which is reported as missing. The check follows links, so
    // a broken link counts as missing too.
    const QString source = m_dictionary.map().value(QStringLiteral("SourcePath")).toString();
    m_out << "report: product " << source << (QFileInfo::exists(source) ? " installed" : " missing") << "\n";
    // The same file name is looked for in each target folder: a source /p/X and a folder /t lead
    // to a check of /t/X.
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
  // The sections get a pointer to this, and the later steps read the target from here, not from
  // the options, so a target changed by a section takes effect.
  InstallerState m_state;
  std::vector<Plugin> m_plugins;
  // Holds the payload's changes only; run() closes it with commit() or undo() before the last
  // sections run.
  InstallJournal m_journal;
};

} // namespace

bool parseInstallerHostArguments(const QStringList &arguments, InstallerHostOptions &options, QString &error) {
  for (int i = 0; i < arguments.size(); ++i) {
    const QString &argument = arguments[i];
    // An option that needs a value but stands last fails this test and ends in the error branch.
    // The value is not looked at: "--package --auto" takes "--auto" as the folder. A repeated
    // option keeps its last value, while --click collects them.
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
  // Tested before the paths are made absolute, because an empty path would become the current
  // folder.
  if (options.package.isEmpty() || options.target.isEmpty()) {
    error = QStringLiteral("--package DIR and --target ROOT are required");
    return false;
  }
  options.package = QDir(options.package).absolutePath();
  options.target = QDir::cleanPath(QDir(options.target).absolutePath());
  // An empty volume has to stay empty, since that is what makes the run fall back to the target.
  if (!options.volume.isEmpty()) {
    options.volume = QDir::cleanPath(QDir(options.volume).absolutePath());
  }
  return true;
}

int runInstallerHost(const InstallerHostOptions &options, std::ostream &out) {
  InstallerRun run(options, out);
  const int status = run.run();
  // The registered services lie inside `run`, so they are withdrawn before it is destroyed.
  installInstallerServices(nullptr);
  return status;
}
