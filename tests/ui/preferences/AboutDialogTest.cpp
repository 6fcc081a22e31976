// The about box: its size and texts, the two links that leave it open, Escape, and where it is placed.
#include "ui/preferences/AboutDialog.h"

#include "host/ui/WindowRecords.h"
#include "tests/ui/preferences/PreferencesDialogsFixture.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/WebLinks.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QUrlQuery>

using namespace preferencestests;

namespace {

// The dialog is never shown here: the size, flags and texts have to be ready when the constructor
// returns.
TEST(AboutDialog, SizeTextsAndTheBuildToolTip) {
  AboutDialog dialog(nullptr);
  EXPECT_EQ(dialog.size(), QSize(272, 556));
  // Equal minimum and maximum sizes mean the user cannot resize the dialog.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(dialog.productVersionLabel->text(), QStringLiteral("Version: 8.6.2  (64-bit)"));
  EXPECT_EQ(dialog.toolTip(), QStringLiteral("Build 8.6.2.0, 64-bit"));
  EXPECT_EQ(dialog.howToUseLabel->text(), QStringLiteral("How to use Zolt Image"));
  EXPECT_EQ(dialog.howToUseLabel->toolTip(), QStringLiteral("Quick start guide"));
  EXPECT_EQ(dialog.okButton->toolTip(), QStringLiteral("Continue"));
  EXPECT_EQ(dialog.copyrightLabel->toolTip(), QString::fromLatin1(kWebSiteBaseAddress));
  EXPECT_FALSE(dialog.logoLabel->pixmap(Qt::ReturnByValue).isNull());
  // qt_metacast() returns null for a name the class does not carry, so this checks that the dialog
  // offers DPICapable to code that looks it up by name.
  EXPECT_NE(dialog.qt_metacast("DPICapable"), nullptr);
}

TEST(AboutDialog, BothLinksOpenTheirPagesAndLeaveItOpenAndEscapeClosesIt) {
  RecordingOpener opener;
  AboutDialog dialog(nullptr);
  dialog.show();
  // Emitting the signal directly tests the handler without having to hit the link text with the
  // mouse.
  emit dialog.copyrightLabel->linkActivated(QStringLiteral("copyrightLabel"));
  emit dialog.howToUseLabel->linkActivated(QStringLiteral("howToUseLabel"));
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(RecordingOpener::opened().size(), 2u);
  const QString base = QString::fromLatin1(kWebSiteBaseAddress);
  const QUrl home = RecordingOpener::opened()[0];
  const QUrl howTo = RecordingOpener::opened()[1];
  // The query is removed because it carries the source tag, checked below. The slash is stripped
  // because the base address is expected without one.
  EXPECT_EQ(home.adjusted(QUrl::RemoveQuery | QUrl::StripTrailingSlash).toString(), base);
  EXPECT_EQ(howTo.adjusted(QUrl::RemoveQuery).toString(), base + QStringLiteral("/support/how-to-use"));
  for (const QUrl &url : {home, howTo})
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("s")), webLinkSourceTag()) << url.toString().toStdString();

  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
}

TEST(AboutDialog, CentredOnTheEditorWindowsScreenElseOnTheStoredRecordsScreen) {
  TwoScreens screens;
  SettingsScope settings;
  // The editor window was last placed on the second screen.
  QWidget placed;
  // The window itself is never shown. Its geometry alone feeds the stored "JobWin" record.
  placed.setGeometry(TwoScreens::second().x() + 100, 100, 800, 600);
  saveWindowGeometry(&settings.store(), "JobWin", &placed, 1.0, 1.0);
  {
    AboutDialog dialog(nullptr);
    EXPECT_EQ(screenIndexAt(dialog.geometry().center()), 1);
    EXPECT_EQ(dialog.geometry().center(), TwoScreens::second().center());
  }

  // The stored record still points to the second screen, so landing on the first proves that a
  // live editor window wins over the record.
  QWidget editor;
  editor.setGeometry(100, 100, 800, 600);
  editor.show();
  QWidget *previous = currentEditorWindow;
  currentEditorWindow = &editor;
  AboutDialog dialog(nullptr);
  // The pointer can go back before the checks because the constructor has already placed the
  // dialog. Restoring it here also keeps the global from outliving the local window.
  currentEditorWindow = previous;
  EXPECT_EQ(screenIndexAt(dialog.geometry().center()), 0);
  EXPECT_EQ(dialog.geometry().center(), TwoScreens::first().center());
}

} // namespace
