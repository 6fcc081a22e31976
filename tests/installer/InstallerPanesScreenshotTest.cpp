// Screenshots of the two installer panes in the build tree's screenshots/ folder.
#include "HostLocatorSection.h"
#include "InstallReportSection.h"

#include "tests/installer/InstallerPaneSupport.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace {

// Builds the two installer sections from one made-up product configuration and saves pictures of
// their panes. SetUp fills the dictionary, the resource bundle and the target state; the test then
// takes each section through attach, willEnterPane and didEnterPane, in that order, before save()
// grabs the pane's view. The three sections share one dictionary, so the hidden-pane setting and
// the target folders that the test puts there reach the sections attached afterwards. The checks
// cover that a picture was made and stored, not how it looks.
class InstallerPanesScreenshot : public PaneFixture {
protected:
  void SetUp() override {
    // The base set-up comes first, because root() is empty until it has run.
    PaneFixture::SetUp();
    m_dictionary.map().insert(QStringLiteral("Configuration"),
                              QVariantMap{{QStringLiteral("ProductID"), QStringLiteral("t.Screens")},
                                          {QStringLiteral("ProductDir"), QStringLiteral("Zolt Image 8")},
                                          {QStringLiteral("ProductBundleName"), QStringLiteral("ZoltImage8-PS.so")}});
    m_bundle = Bundle(root() + QStringLiteral("/res"));
    m_state = {QStringLiteral("/"), root() + QStringLiteral("/Applications")};
    QDir().mkpath(QString::fromUtf8(ZI_SCREENSHOT_DIR));
  }

  /// Grabs the view, shown at the host window's pane size, and saves it; the image for the checks.
  static QImage save(QWidget *view, const char *name) {
    view->resize(580, 360);
    view->show();
    // Runs the pending show and layout events, so the grab sees the pane laid out at its new size.
    QApplication::processEvents();
    const QImage shot = view->grab().toImage();
    const QString path = QString::fromUtf8(ZI_SCREENSHOT_DIR) + QStringLiteral("/") + QString::fromUtf8(name);
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    return shot;
  }

  SharedDictionary m_dictionary;
  Bundle m_bundle;
  InstallerState m_state;
};

TEST_F(InstallerPanesScreenshot, HostLocatorWithALongPathAndTheReport) {
  QString longPath = QStringLiteral("/Volumes/Archive Disk/Applications");
  // The text starts at 34 characters and grows by 24 a round: seven rounds reach 202 and end the
  // loop, and the last folder makes 211.
  while (longPath.size() < 200) {
    longPath += QStringLiteral("/Image Editor Extensions");
  }
  longPath += QStringLiteral("/Plug-ins");
  writeFile(m_bundle.resourcePath() + QStringLiteral("/locations.sh"),
            "#!/bin/bash\necho '/Applications/Image Editor 2024/Plug-ins'\necho '/Applications/Image Editor "
            "2023/Plug-ins'\necho '" +
                longPath.toUtf8() + "'\n",
            0755);
  HostLocatorSection locator;
  locator.attach(&m_dictionary, &m_bundle, &m_state);
  ASSERT_TRUE(locator.shouldLoad());
  InstallerPane *pane = locator.paneAt(0);
  pane->willEnterPane(0);
  pane->didEnterPane(0);
  EXPECT_FALSE(save(pane->contentView(), "installer-host-locator.png").isNull());
  pane->didExitPane(0);

  // The read-only summary of a package that hides the host locator.
  QVariantMap configuration = m_dictionary.map().value(QStringLiteral("Configuration")).toMap();
  // toMap() returned a copy, so the change counts only once the map is inserted again below.
  configuration.insert(QStringLiteral("ShowHostLocatorPane"), false);
  m_dictionary.map().insert(QStringLiteral("Configuration"), configuration);
  HostLocatorSection summary;
  summary.attach(&m_dictionary, &m_bundle, &m_state);
  EXPECT_FALSE(summary.shouldLoad());
  summary.paneAt(0)->willEnterPane(0);
  summary.paneAt(0)->didEnterPane(0);
  EXPECT_FALSE(save(summary.paneAt(0)->contentView(), "installer-host-locator-summary.png").isNull());

  InstallReportSection report;
  const QString product = m_state.targetPath + QStringLiteral("/Zolt Image 8");
  writeFile(product + QStringLiteral("/ZoltImage8-PS.so"), "plug-in");
  const QString good = root() + QStringLiteral("/Image Editor 2024/Plug-ins");
  QDir().mkpath(good);
  ASSERT_TRUE(QFile::link(product + QStringLiteral("/ZoltImage8-PS.so"), good + QStringLiteral("/ZoltImage8-PS.so")));
  // The first folder holds a link to the installed file and the second was not made, so the report
  // has one target of each kind to show.
  m_dictionary.map().insert(QStringLiteral("TargetFolders"),
                            QStringList{good, root() + QStringLiteral("/Image Editor 2023/Plug-ins")});
  report.attach(&m_dictionary, &m_bundle, &m_state);
  report.paneAt(0)->willEnterPane(0);
  report.paneAt(0)->didEnterPane(0);
  EXPECT_FALSE(save(report.paneAt(0)->contentView(), "installer-install-report.png").isNull());
}

} // namespace
