// The filter settings page with a filtered preview, with two and three variants and with the Beginner
// panel, and both forms of the description dialog, in both looks, written to the build tree.
#include "ui/previewpage/PreviewPage.h"

#include "task/ZITask.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/previewpage/PreviewPageFixtures.h"
#include "ui/previewpage/PresetInfoDialog.h"
#include "ui/previewpage/PreviewPageSimpleSidePanel.h"
#include "ui/previewpage/PreviewPageToolbar.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/PreviewPageView.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/TabWidgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

using namespace previewpagetests;

TEST(PreviewPageScreenshot, PreviewVariantsBeginnerPanelAndDescriptionInBothLooks) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  for (const bool dark : {false, true}) {
    const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
    SCOPED_TRACE(look.toStdString());
    // A fixture's end tears its environment down, which puts the system look back: each block applies
    // its look first.
    const auto applyLook = [&] {
      if (dark)
        stylist->applyDarkStyle(nullptr, 0.2f);
      else
        stylist->applySystemStyle();
    };
    auto save = [&look](QWidget &widget, const QString &state) {
      const QImage shot = widget.grab().toImage();
      EXPECT_FALSE(shot.isNull());
      const QString name = state + QLatin1Char('-') + look + QStringLiteral("-96.png");
      EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("previewpage"), name)));
    };
    applyLook();
    {
      PreviewFixture f;
      // Twice the size, with a selection: the filtered area stands inside the noisy source.
      f.view()->changeZoom(10);
      f.view()->setSelection(QRect(70, 60, 120, 110), false);
      ASSERT_TRUE(f.waitForPreview());
      ASSERT_NE(f.view()->drawer->altImage, nullptr);
      save(*f.window, QStringLiteral("preview-page-preview"));
      f.page->onAddDefaultPresetVariantTriggered();
      ASSERT_TRUE(f.waitForPreview());
      EXPECT_EQ(f.view()->variantName, QStringLiteral("#2"));
      save(*f.window, QStringLiteral("preview-page-two-variants"));
      // Three pairs, the second current, over the Advanced panel; the toolbar's icons follow the option.
      f.scope.options.m_colorTheme = dark ? 1 : 0;
      f.toolbar().onStylistStyleChanged();
      f.window->setEditorMode(1);
      f.page->addPresetVariant();
      f.page->activatePresetVariant(1);
      ASSERT_EQ(f.task->variantCount, 3);
      ASSERT_TRUE(f.waitForPreview());
      save(*f.window, QStringLiteral("preview-page-three-variants-advanced"));
    }
    applyLook();
    {
      PreviewFixture f;
      f.window->setEditorMode(0);
      ASSERT_TRUE(f.waitForPreview());
      auto *panel = static_cast<PreviewPageSimpleSidePanel *>(f.page->simpleSidePanel);
      ASSERT_TRUE(panel->isVisible());
      panel->sharpeningGroup->setCollapsed(false);
      QApplication::processEvents();
      save(*f.window, QStringLiteral("preview-page-beginner-filter"));
      panel->filterSettingsTabs->setCurrentIndex(1);
      ASSERT_TRUE(f.waitForPreview());
      save(*f.window, QStringLiteral("preview-page-beginner-performance"));
    }
    applyLook();
    EnvironmentScope scope;
    const QString text = QStringLiteral("Street at night, ISO 6400\n\n"
                                        "        Spatial  >  Spatial Filter  >  Noise Reduction Amount  >  "
                                        "Components  >  Very Low  =  100%\n"
                                        "Sharpening off; detail recovery on.");
    for (const bool readOnly : {false, true}) {
      PresetInfoDialog dialog(nullptr, text, PreviewPage::kDescriptionByteLimit, readOnly);
      dialog.show();
      QApplication::processEvents();
      save(dialog,
           readOnly ? QStringLiteral("preset-description-read-only") : QStringLiteral("preset-description-edit"));
      dialog.hide();
    }
  }
  stylist->applySystemStyle();
}
