// The update offer: the message, the link's colour in both looks, the server's address and notes kept as
// text that opens nothing but web pages and reads no file, notes nested too deep for the layout, the record
// of the offer made before its notes are laid out, and the size the notes give.
#include "ui/preferences/UpdateAvailableDialog.h"

#include "host/core/PluginEnvironment.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/preferences/PreferencesDialogsFixture.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/editor/EditorStartupChecks.h"
#include "ui/editor/MainMenu.h"
#include "ui/preferences/ReleaseNotesSanitizer.h"
#include "ui/preferences/UpdateChecker.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace preferencestests;

namespace {

const QString kAddress = QStringLiteral("https://zoltimage.example/download");

/// The anchors of a label's rich text.
QStringList anchors(const QString &html) {
  QTextDocument document;
  document.setHtml(html);
  QStringList hrefs;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (format.isAnchor() && !hrefs.contains(format.anchorHref()))
        hrefs.append(format.anchorHref());
    }
  }
  return hrefs;
}

QString plainLinkColour() {
  QPalette palette;
  ApplicationStylist::instance()->applyPlainLinkPalette(palette);
  return palette.color(QPalette::Active, QPalette::WindowText).name();
}

TEST(UpdateAvailableDialog, TheMessageEndsWithTheVersionAsGiven) {
  UpdateAvailableDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Software Update"));
  // The form's 800 x 600, within two thirds of the desktop.
  EXPECT_EQ(dialog.size(), QSize(800, 600).boundedTo(dialog.maximumSize()));
  EXPECT_FALSE(dialog.doNotShowAganCheckBox->isChecked());
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowTitleHint));
  EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  for (const QString &version : {QStringLiteral("8.6.10"), QString()}) {
    SCOPED_TRACE(version.toStdString());
    dialog.setVersionInfo(version, QStringLiteral("<p>Notes</p>"), kAddress);
    EXPECT_EQ(dialog.updateTextLabel->text(),
              QStringLiteral("A new version of Zolt Image is available\nfor download: Zolt Image ") + version);
  }
}

TEST(UpdateAvailableDialog, TheLinkTakesTheLooksColourAndFollowsAChange) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  stylist->applySystemStyle();
  UpdateAvailableDialog dialog(nullptr);
  dialog.setVersionInfo(QStringLiteral("8.6.10"), QString(), kAddress);
  EXPECT_TRUE(dialog.urlLabel->text().contains(QStringLiteral("color: #000080; "))) << dialog.urlLabel->text().toStdString();

  stylist->applyDarkStyle(nullptr, 0.2f);
  const QString dark = plainLinkColour();
  EXPECT_NE(dark, QStringLiteral("#000080"));
  EXPECT_TRUE(dialog.urlLabel->text().contains(QStringLiteral("color: %1; ").arg(dark)))
      << dialog.urlLabel->text().toStdString();

  stylist->applySystemStyle();
  EXPECT_TRUE(dialog.urlLabel->text().contains(QStringLiteral("color: #000080; ")));
  EXPECT_EQ(anchors(dialog.urlLabel->text()), QStringList{kAddress});
}

TEST(UpdateAvailableDialog, TheServersAddressIsLinkedOnlyAsAWebAddressAndNeverAsMarkup) {
  struct Case {
    QString address;
    bool linked;
  };
  const Case cases[] = {
      {QStringLiteral("https://zoltimage.example/get?a=1&b='2'"), true},
      {QStringLiteral("http://zoltimage.example/get"), true},
      {QStringLiteral("https://zoltimage.example/x\"><b>injected</b><a href=\"file:///etc"), false},
      {QStringLiteral("file:///etc/passwd"), false},
      {QStringLiteral("javascript:alert(1)"), false},
      {QString(), false},
  };
  UpdateAvailableDialog dialog(nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    dialog.setVersionInfo(QStringLiteral("8.6.10"), QString(), c.address);
    if (c.linked) {
      EXPECT_EQ(anchors(dialog.urlLabel->text()), QStringList{c.address});
      QTextDocument shown;
      shown.setHtml(dialog.urlLabel->text());
      EXPECT_EQ(shown.toPlainText(), QStringLiteral("Click here to visit the download area"));
    } else {
      EXPECT_TRUE(dialog.urlLabel->text().isEmpty()) << dialog.urlLabel->text().toStdString();
    }
  }

  RecordingOpener opener;
  dialog.setVersionInfo(QStringLiteral("8.6.10"), QString(), cases[0].address);
  emit dialog.urlLabel->linkActivated(anchors(dialog.urlLabel->text()).value(0));
  ASSERT_EQ(RecordingOpener::opened().size(), 1u);
  EXPECT_EQ(RecordingOpener::opened()[0], QUrl(cases[0].address, QUrl::StrictMode));
}

TEST(UpdateAvailableDialog, NotesLinksOpenOnlyWebPagesAfterAClick) {
  RecordingOpener opener;
  ModalRecorder recorder;
  UpdateAvailableDialog dialog(nullptr);
  EXPECT_FALSE(dialog.releaseNotesText->openExternalLinks());
  EXPECT_FALSE(dialog.releaseNotesText->openLinks());
  // Clicked as the view reports them: a fragment, a relative address and other schemes do nothing at all.
  for (const char *ignored : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,<b>x</b>", "notes.html",
                              "#section", "mailto:someone@zoltimage.example", "smb://server/share"}) {
    SCOPED_TRACE(ignored);
    emit dialog.releaseNotesText->anchorClicked(QUrl(QString::fromLatin1(ignored)));
    EXPECT_TRUE(RecordingOpener::opened().empty());
    EXPECT_TRUE(recorder.dialogTitles.isEmpty()) << recorder.dialogTitles.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(recorder.boxes.empty());
  }
  emit dialog.releaseNotesText->anchorClicked(QUrl(QStringLiteral("https://zoltimage.example/notes")));
  ASSERT_EQ(RecordingOpener::opened().size(), 1u);
  EXPECT_EQ(RecordingOpener::opened()[0], QUrl(QStringLiteral("https://zoltimage.example/notes")));

  // In the notes only web addresses stay links.
  dialog.setVersionInfo(QStringLiteral("8.6.10"),
                        QStringLiteral("<a href=\"https://zoltimage.example/a?b=1&amp;c=2\">web</a>"
                                       "<a href=\"file:///etc/passwd\">file</a><a href=\"#top\">fragment</a>"
                                       "<a href=\"javascript:x()\">script</a><a href=\"../up\">relative</a>"),
                        kAddress);
  EXPECT_EQ(anchors(dialog.releaseNotesText->toHtml()),
            QStringList{QStringLiteral("https://zoltimage.example/a?b=1&c=2")});
  EXPECT_EQ(dialog.releaseNotesText->toPlainText(), QStringLiteral("webfilefragmentscriptrelative"));
}

/// Reports every open of the watched files, read without waiting.
class OpenWatch {
public:
  OpenWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() {
    if (m_fd >= 0)
      ::close(m_fd);
  }
  bool watch(const QString &path) {
    return m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) >= 0;
  }
  /// The events queued so far: the kernel queues them before the open returns to its caller.
  int events() {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (;;) {
      const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
      if (got <= 0)
        return count;
      for (ssize_t at = 0; at < got;
           at += ssize_t(sizeof(inotify_event)) + reinterpret_cast<inotify_event *>(buffer + at)->len)
        ++count;
    }
  }

private:
  int m_fd;
};

/// Keeps a writer waiting at a FIFO, so that a reader's open neither blocks nor hangs the test: it completes,
/// sees the end at once, and the watch reports it.
class FifoWriter {
public:
  explicit FifoWriter(const QString &path) : m_path(QFile::encodeName(path)) {
    m_thread = std::thread([this] {
      while (!m_stop) {
        const int fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
          ::close(fd);
      }
      m_finished = true;
    });
  }
  ~FifoWriter() {
    m_stop = true;
    // The writer may be on its way into the next open: release it until it has seen the stop.
    while (!m_finished) {
      const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0)
        ::close(fd);
      std::this_thread::yield();
    }
    m_thread.join();
  }

private:
  QByteArray m_path;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
};

/// Restores the working folder.
class CurrentFolderScope {
public:
  explicit CurrentFolderScope(const QString &folder) : m_previous(QDir::currentPath()) { QDir::setCurrent(folder); }
  ~CurrentFolderScope() { QDir::setCurrent(m_previous); }

private:
  QString m_previous;
};

TEST(UpdateAvailableDialog, NotesNamingLocalFilesNeverOpenThem) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString picture = folder.filePath(QStringLiteral("local.png"));
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(picture));
  const QString fifo = folder.filePath(QStringLiteral("fifo"));
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  OpenWatch watch;
  ASSERT_TRUE(watch.watch(picture));
  ASSERT_TRUE(watch.watch(fifo));
  FifoWriter writer(fifo);
  // Relative names would be read from the working folder.
  CurrentFolderScope current(folder.path());
  const QString notes =
      QStringLiteral("<p>New</p><img src=\"%1\"><img src=\"%2\"><img src=\"%3\"><img src=\"local.png\">"
                     "<img src=\"fifo\" width=\"8\" height=\"8\"><p style=\"background-image: url(%1)\">b</p>"
                     "<table background=\"fifo\"><tr><td>t</td></tr></table>"
                     "<link rel=\"stylesheet\" type=\"text/css\" href=\"%2\"><style>@import url(fifo);</style>")
          .arg(picture, fifo, QUrl::fromLocalFile(picture).toString());
  {
    SCOPED_TRACE("through the offer");
    UpdateAvailableDialog dialog(nullptr);
    dialog.setVersionInfo(QStringLiteral("8.6.10"), notes, kAddress);
    dialog.show();
    dialog.grab();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.events(), 0);
    EXPECT_TRUE(dialog.releaseNotesText->toPlainText().startsWith(QStringLiteral("New")));
  }
  {
    // The view itself answers every resource without reading: markup that reaches it unsanitised loads nothing.
    SCOPED_TRACE("straight into the view");
    UpdateAvailableDialog dialog(nullptr);
    dialog.releaseNotesText->setHtml(notes);
    dialog.show();
    dialog.grab();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.events(), 0);
  }
}

/// The deepest nesting of frames (tables) in the document.
int frameDepth(QTextFrame *root) {
  int deepest = 0;
  std::vector<std::pair<QTextFrame *, int>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [frame, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (QTextFrame *child : frame->childFrames())
      pending.push_back({child, depth + 1});
  }
  return deepest;
}

TEST(UpdateAvailableDialog, DeeplyNestedNotesAreFlattenedBeforeTheLayout) {
  // 4,000 nested tables overflowed the stack of the layout; 1,000 kept it busy for a minute.
  const auto nested = [](int depth, const char *open, const char *close) {
    return QString::fromLatin1(open).repeated(depth) + QStringLiteral("deepest") +
           QString::fromLatin1(close).repeated(depth) + QStringLiteral("<p>after</p>");
  };
  const struct {
    const char *name;
    QString notes;
    bool endShown;
  } cases[] = {
      // The closing tags lie beyond the notes' size bound.
      {"tables", nested(4000, "<table><tr><td>", "</td></tr></table>"), false},
      {"tables and lists", nested(1000, "<ul><li><table><tr><td>", "</td></tr></table></li></ul>"), true},
      {"lists", nested(3000, "<ul><li>", "</li></ul>"), true},
      {"quotes", nested(2500, "<blockquote>", "</blockquote>"), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UpdateAvailableDialog dialog(nullptr);
    dialog.setVersionInfo(QStringLiteral("8.6.10"), c.notes, kAddress);
    dialog.show();
    dialog.grab();
    EXPECT_LE(frameDepth(dialog.releaseNotesText->document()->rootFrame()), 1);
    const QString text = dialog.releaseNotesText->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("deepest")));
    EXPECT_EQ(text.contains(QStringLiteral("after")), c.endShown);
  }
}

/// The real offer, with what the settings file held as it was laid out.
class RecordingOfferServices : public UpdateServices {
public:
  int compareVersions(const QString &a, const QString &b, bool &error) override {
    return ::compareVersions(a, b, &error);
  }
  bool runUpdateOffer(QWidget *parent, const QString &version, const QString &releaseNotes,
                      const QString &url) override {
    ++offers;
    userSettings->sync();
    const QSettings onDisk(userSettings->fileName(), QSettings::IniFormat);
    shownTimeOnDisk = onDisk.value(QStringLiteral("LastReleaseNotesShownTime")).toLongLong();
    UpdateAvailableDialog dialog(parent);
    dialog.setVersionInfo(version, releaseNotes, url);
    dialog.show();
    dialog.grab();
    return false;
  }
  int offers = 0;
  qint64 shownTimeOnDisk = 0;
};

TEST(UpdateAvailableDialog, TheOfferIsRecordedOnDiskBeforeItsNotesAreLaidOut) {
  SettingsScope settings;
  MainMenu menu;
  menu.createMenus();
  menu.assembleMenuBar();
  const int theme = 0;
  ZoltImageOptions options(&theme);
  options.m_checkForUpdates = true;
  options.m_defPresetMethod = 0;
  QString nested;
  for (int i = 0; i < 4000; ++i)
    nested += QStringLiteral("<table><tr><td>");
  storeUpdateFields(options,
                    {QStringLiteral("8.6.10"), kAddress, QStringLiteral("RN-8.6.10"), nested, QString(), 0, 0});
  // Stored by an earlier run, as a crashing start leaves them: nothing saved after the offer began.
  options.save(&settings.store());
  RecordingOfferServices services;
  const int64_t now = 1800000000;
  runEditorStartupChecks(options, now, services, menu, nullptr);
  ASSERT_EQ(services.offers, 1);
  EXPECT_EQ(services.shownTimeOnDisk, now);

  // The next start reads the store as that run left it: the notes wait their two days.
  ZoltImageOptions next(&theme);
  next.load(&settings.store());
  next.m_defPresetMethod = 0;
  runEditorStartupChecks(next, now + 60, services, menu, nullptr);
  EXPECT_EQ(services.offers, 1);
  EXPECT_TRUE(menu.updatesMenu->menuAction()->isVisible());
}

TEST(UpdateAvailableDialog, ShortNotesMakeItWideAndLongNotesStopAtTwoThirdsOfTheDesktop) {
  TwoScreens screens;
  // The union of both screens is 3200 x 1080.
  const QSize bound(2133, 720);
  {
    UpdateAvailableDialog dialog(nullptr);
    EXPECT_EQ(dialog.maximumSize(), bound);
    dialog.setVersionInfo(QStringLiteral("8.6.10"), QStringLiteral("<p>A fix.</p>"), kAddress);
    dialog.show();
    EXPECT_GE(dialog.width(), dialog.height() * 4 / 3);
    EXPECT_LE(dialog.width(), bound.width());
  }
  QString longNotes;
  for (int i = 0; i < 200; ++i)
    longNotes += QStringLiteral("<p>Change %1: a long line about what changed in this version of the filter, "
                                "so that the notes need more room than any screen has.</p>")
                     .arg(i);
  UpdateAvailableDialog dialog(nullptr);
  dialog.setVersionInfo(QStringLiteral("8.6.10"), longNotes, kAddress);
  dialog.show();
  EXPECT_EQ(dialog.height(), bound.height());
  EXPECT_LE(dialog.width(), bound.width());
  EXPECT_GE(dialog.width(), dialog.height() * 4 / 3);
}

} // namespace
