// The update offer: the message, the link's colour in both looks, the server's address and notes kept as
// text that opens nothing but web pages and loads no resource, and the size the notes give.
#include "ui/preferences/UpdateAvailableDialog.h"

#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/preferences/PreferencesDialogsFixture.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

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

TEST(UpdateAvailableDialog, NotesLinksOpenOnlyWebPagesAndNotesLoadNothing) {
  RecordingOpener opener;
  UpdateAvailableDialog dialog(nullptr);
  EXPECT_FALSE(dialog.releaseNotesText->openExternalLinks());
  EXPECT_FALSE(dialog.releaseNotesText->openLinks());
  for (const char *refused : {"javascript:alert(1)", "file:///etc/passwd"}) {
    SCOPED_TRACE(refused);
    ModalRecorder recorder;
    emit dialog.releaseNotesText->anchorClicked(QUrl(QString::fromLatin1(refused)));
    EXPECT_TRUE(RecordingOpener::opened().empty());
    EXPECT_EQ(recorder.dialogTitles, QStringList{QStringLiteral("Warning")});
  }
  emit dialog.releaseNotesText->anchorClicked(QUrl(QStringLiteral("https://zoltimage.example/notes")));
  ASSERT_EQ(RecordingOpener::opened().size(), 1u);
  EXPECT_EQ(RecordingOpener::opened()[0], QUrl(QStringLiteral("https://zoltimage.example/notes")));

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString picture = folder.filePath(QStringLiteral("local.png"));
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(picture));
  const QUrl pictureUrl = QUrl::fromLocalFile(picture);
  dialog.setVersionInfo(QStringLiteral("8.6.10"),
                        QStringLiteral("<p>New</p><img src=\"%1\">").arg(pictureUrl.toString()), kAddress);
  const QVariant loaded = dialog.releaseNotesText->document()->resource(QTextDocument::ImageResource, pictureUrl);
  EXPECT_TRUE(loaded.value<QImage>().isNull());
  EXPECT_TRUE(loaded.value<QPixmap>().isNull());
  EXPECT_TRUE(loaded.toByteArray().isEmpty());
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
