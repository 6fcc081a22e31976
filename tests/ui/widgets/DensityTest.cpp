// Screen density and icons: the loaders at both densities, the re-derivation of form icons at first show,
// the two refresh walks and the icon-name table. The HighDensity cases run under QT_SCALE_FACTOR=2.
#include "ui/widgets/DPICapable.h"

#include "host/ui/HostUi.h"
#include "tests/support/ui/UiTestSupport.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/PixmapNameResolver.h"
#include "ui_DensityTestForm.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QAbstractButton>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <vector>

namespace {

// The copy into a vector lets a result be compared with a Sizes literal. That comparison is
// order-sensitive, so the expected lists follow the order in which the icon reports its sizes.
// Just the Normal/Off pixmaps are listed, the slot that formIcon() below fills too.
std::vector<QSize> sizesOf(const QIcon &icon) {
  const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
  return std::vector<QSize>(sizes.begin(), sizes.end());
}

using Sizes = std::vector<QSize>;

// Samples in device pixels, whatever the pixmap's ratio: a 32 x 32 pixmap at ratio 2.0 is read at
// (16, 16). The pixmap must not be null, since an empty image has no centre pixel to read.
QColor centreOf(const QPixmap &pixmap) {
  const QImage image = pixmap.toImage();
  return QColor::fromRgba(image.pixel(image.width() / 2, image.height() / 2));
}

/// A dialog built from the test form that follows the density when shown, as the program's dialogs do.
class FormDialog : public QDialog, public DPICapable {
public:
  // The drawn button gets a pixmap filled in code, with pixels that reloadIcon() finds in no small
  // icon file. It is the counter-example to the icons that come from the form.
  FormDialog() : DPICapable(this) {
    form.setupUi(this);
    QPixmap drawn(16, 16);
    drawn.fill(QColor(1, 2, 3));
    form.drawnButton->setIcon(QIcon(drawn));
  }
  Ui::DensityTestForm form;

protected:
  // The call is made at every show, not just the first. That a second show leaves the icons alone
  // has to come from updateDPI() itself, which the first-show test checks by hiding and showing
  // again.
  void showEvent(QShowEvent *event) override {
    QDialog::showEvent(event);
    updateDPI();
  }
};

/// A form dialog carrying the other variant.
class ReadyFormDialog : public QDialog, public DPIReady {
public:
  // There is no show handler here, so a test has to call updateDPI() itself.
  ReadyFormDialog() : DPIReady(this) { form.setupUi(this); }
  Ui::DensityTestForm form;
};

// Builds the icon with addFile() and an empty size, the way uic-generated form code does. Loading
// through DPICapable::loadIcon() instead would add the large sizes at high density and leave
// nothing for a later update to change.
QIcon formIcon(const char *name) {
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/small/") + QLatin1String(name), QSize(), QIcon::Normal, QIcon::Off);
  return icon;
}

/// Carriers that count their own density updates.
template <class Base> class CountingCarrier : public QWidget, public Base {
public:
  // QWidget is listed before Base, so the widget part is already constructed when Base receives
  // `this`. The button starts with the small file alone; a second size on it therefore shows that
  // an update reached it.
  explicit CountingCarrier(QWidget *parent) : QWidget(parent), Base(this) {
    button = new QPushButton(this);
    button->setIcon(formIcon("TestExactDouble.png"));
  }
  // Counts first and then forwards, so the real update still runs. A walk that merely passes
  // through this widget's children leaves the count at 0.
  void updateDPI() override {
    ++updates;
    Base::updateDPI();
  }
  QPushButton *button;
  int updates = 0;
};

// Root of a walk. It needs no counter, because the tests call its updateDPI() directly.
template <class Base> class Owner : public QWidget, public Base {
public:
  Owner() : Base(this) {}
};

// The order matters: the application goes first, then the remembered density, so that the first
// question is asked with neither present. The answer then is 96. Were that 96 stored, the question
// after startTestApplication() would get it again, and a run expecting 192 would fail.
void expectDensityIsComputedOnlyWithAnApplication(int expected) {
  shutdownHostUi();
  resetScreenDensityForTesting();
  EXPECT_EQ(screenDensity(), 96);
  EXPECT_FALSE(isHighDensityScreen());
  startTestApplication();
  EXPECT_EQ(screenDensity(), expected);
  EXPECT_EQ(isMainScreenRetina(), expected == 192);
}

// ---- Standard density (the default test process).

TEST(StandardDensity, OnePixmapPerIconAndNullsForEmptyOrMissingNames) {
  // The sizes below hold at 96 only, so a run at another density stops here instead of reporting
  // misleading size differences.
  ASSERT_FALSE(isHighDensityScreen());
  EXPECT_EQ(sizesOf(DPICapable::loadIcon("Trash.png")), (Sizes{QSize(16, 16)}));
  EXPECT_EQ(DPICapable::loadPixmap("Trash.png").size(), QSize(16, 16));
  EXPECT_TRUE(DPICapable::loadIcon(QString()).isNull());
  EXPECT_TRUE(DPICapable::loadPixmap(QString()).isNull());
  EXPECT_TRUE(DPICapable::loadIcon("NoSuchIcon.png").isNull());
  EXPECT_TRUE(DPICapable::loadPixmap("NoSuchIcon.png").isNull());
  EXPECT_EQ(DPICapable::cursor(Qt::OpenHandCursor).shape(), Qt::OpenHandCursor);
}

TEST(StandardDensity, NeitherUpdateChangesAFormBuiltDialog) {
  // show() runs updateDPI() through the show event and the next line runs it once more. The icons
  // keep their single 16 x 16 size after both.
  FormDialog dialog;
  dialog.show();
  dialog.updateDPI();
  EXPECT_EQ(sizesOf(dialog.form.iconButton->icon()), (Sizes{QSize(16, 16)}));
  EXPECT_EQ(sizesOf(dialog.form.tabs->tabIcon(0)), (Sizes{QSize(16, 16)}));
  EXPECT_EQ(dialog.scaleFactorX(), 1.0);
  EXPECT_EQ(dialog.scaleFactorY(), 1.0);
  EXPECT_EQ(dialog.rememberedDensityX(), 96);
  ReadyFormDialog ready;
  ready.updateDPI();
  EXPECT_EQ(sizesOf(ready.form.iconButton->icon()), (Sizes{QSize(16, 16)}));
  EXPECT_EQ(ready.scaleFactorX(), 1.0);
  EXPECT_EQ(ready.rememberedDensityY(), 96);
}

TEST(StandardDensity, AskedBeforeAnyApplicationTheDensityIsNotStored) {
  expectDensityIsComputedOnlyWithAnApplication(96);
}

/// The file fields' list button shows its icon at the icon's logical size, in device pixels of the density.
void expectNavigateIconsAtTheirLogicalSize(qreal ratio) {
  // The expected logical size is read from the small file through QImage, independent of the
  // widget and of the icon loaders. A 16 x 16 file must give an icon size of 16 x 16 at both
  // densities, and a drawn pixmap of 32 x 32 at ratio 2.0.
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  for (const QString &name : {stylist->profilePopupButtonIcon(), stylist->presetPopupButtonIcon(),
                              QStringLiteral("ComboBoxPopupButton.png")}) {
    SCOPED_TRACE(name.toStdString());
    const QSize logical = QImage(QStringLiteral(":/icons/small/") + name).size();
    // A name without a file would give an empty size and make the comparisons below meaningless,
    // so the function returns here and leaves the remaining names unchecked.
    ASSERT_FALSE(logical.isEmpty());
    FileNameEditWithPopup field;
    field.setNavigateButtonIcon(name);
    QAbstractButton *button = field.navigateButton();
    EXPECT_EQ(button->iconSize(), logical);
    const QPixmap drawn = button->icon().pixmap(button->iconSize());
    EXPECT_EQ(drawn.devicePixelRatio(), ratio);
    EXPECT_EQ(drawn.size(), logical * ratio);
  }
}

TEST(StandardDensity, TheFileFieldsListButtonShowsItsIconAtItsLogicalSize) {
  expectNavigateIconsAtTheirLogicalSize(1.0);
}

// ---- High density (QT_SCALE_FACTOR=2).

class HighDensity : public testing::Test {
protected:
  // A skip raised in SetUp() keeps the test body from running, so the cases below may take a
  // density of 192 for granted.
  void SetUp() override {
    if (!isHighDensityScreen())
      GTEST_SKIP() << "needs QT_SCALE_FACTOR=2";
  }
};

TEST_F(HighDensity, TheDensityIsComputedOnlyWithAnApplication) {
  expectDensityIsComputedOnlyWithAnApplication(192);
}

TEST_F(HighDensity, LoadIconAddsTheLargeFileAndItsDoublings) {
  struct Case {
    const char *name;
    Sizes sizes;
  };
  // The small files are 16 x 16. A large file of 32 is exactly twice that and nothing follows it.
  // Without a large file, the 32 entry is the small one scaled up. A large file of 24 falls short
  // of 32, so its doubling, 48, is listed as well.
  const Case cases[] = {
      {"TestExactDouble.png", {QSize(16, 16), QSize(32, 32)}},
      {"TestNoLarge.png", {QSize(16, 16), QSize(32, 32)}},
      {"TestOneAndHalf.png", {QSize(16, 16), QSize(24, 24), QSize(48, 48)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QIcon icon = DPICapable::loadIcon(c.name);
    EXPECT_EQ(sizesOf(icon), c.sizes);
    // Asked for by logical size: ratio 2.0 means that 32 device pixels stand behind the 16 logical
    // ones.
    const QPixmap drawn = icon.pixmap(QSize(16, 16));
    EXPECT_EQ(drawn.devicePixelRatio(), 2.0);
  }
  // The large file's own pixels, and the small file's scaled where none exists.
  EXPECT_EQ(centreOf(DPICapable::loadIcon("TestExactDouble.png").pixmap(QSize(16, 16))), QColor(40, 200, 40));
  EXPECT_EQ(centreOf(DPICapable::loadIcon("TestNoLarge.png").pixmap(QSize(16, 16))), QColor(40, 40, 200));
  EXPECT_TRUE(DPICapable::loadIcon(QString()).isNull());
  EXPECT_TRUE(DPICapable::loadIcon("NoSuchIcon.png").isNull());
}

TEST_F(HighDensity, TheFileFieldsListButtonShowsItsIconAtItsLogicalSize) {
  expectNavigateIconsAtTheirLogicalSize(2.0);
}

TEST_F(HighDensity, LoadPixmapIsTwiceTheSmallSizeAtRatioTwo) {
  // The shape of the large file does not decide the result: 40 x 20 still gives 32 x 32, twice the
  // small size. The centre colour, read at (16, 16), is checked as well.
  const QPixmap aspect = DPICapable::loadPixmap("TestAspect.png"); // large file 40 x 20
  EXPECT_EQ(aspect.size(), QSize(32, 32));
  EXPECT_EQ(aspect.devicePixelRatio(), 2.0);
  EXPECT_EQ(centreOf(aspect), QColor(120, 60, 30));
  const QPixmap scaled = DPICapable::loadPixmap("TestNoLarge.png");
  EXPECT_EQ(scaled.size(), QSize(32, 32));
  EXPECT_EQ(centreOf(scaled), QColor(40, 40, 200));
  EXPECT_TRUE(DPICapable::loadPixmap(QString()).isNull());
  EXPECT_TRUE(DPICapable::loadPixmap("NoSuchIcon.png").isNull());
}

TEST_F(HighDensity, AFormDialogGetsTheLargeIconsAtItsFirstShowOnly) {
  FormDialog dialog;
  // Before the first show the scale factor already reads 2.0 while the icons still hold their
  // small size. Knowing the density and re-deriving the icons are separate steps, and the second
  // waits for updateDPI().
  EXPECT_EQ(sizesOf(dialog.form.iconButton->icon()), (Sizes{QSize(16, 16)}));
  EXPECT_EQ(dialog.scaleFactorX(), 2.0);
  dialog.show();
  EXPECT_EQ(sizesOf(dialog.form.iconButton->icon()), (Sizes{QSize(16, 16), QSize(32, 32)}));
  EXPECT_EQ(sizesOf(dialog.form.tabs->tabIcon(0)), (Sizes{QSize(16, 16), QSize(32, 32)}));
  EXPECT_EQ(sizesOf(dialog.form.tabs->tabIcon(1)), (Sizes{QSize(16, 16), QSize(32, 32)}));
  EXPECT_EQ(sizesOf(dialog.form.drawnButton->icon()), (Sizes{QSize(16, 16)})) << "a code-drawn icon stays";
  EXPECT_EQ(dialog.rememberedDensityX(), 192);
  EXPECT_EQ(dialog.rememberedDensityY(), 192);

  // Puts a one-size icon back on purpose. If the second show re-derived icons again, this one
  // would gain a 32 x 32 entry as it did at the first show.
  dialog.form.iconButton->setIcon(formIcon("TestExactDouble.png"));
  dialog.hide();
  dialog.show();
  EXPECT_EQ(sizesOf(dialog.form.iconButton->icon()), (Sizes{QSize(16, 16)})) << "a second show does nothing";
}

TEST_F(HighDensity, TheWalksStopAtTheirOwnKindOfCarrier) {
  {
    SCOPED_TRACE("DPIReady walk");
    // A DPIReady owner calls updateDPI() on the DPIReady child only. The DPICapable child keeps a
    // count of 0, yet its button gains the second size, because the walk goes on into its
    // children.
    Owner<DPIReady> owner;
    // Both carriers are children of the owner, which deletes them when the block ends.
    auto *plain = new CountingCarrier<DPICapable>(&owner);
    auto *ready = new CountingCarrier<DPIReady>(&owner);
    owner.updateDPI();
    EXPECT_EQ(plain->updates, 0) << "walked into like any widget";
    EXPECT_EQ(sizesOf(plain->button->icon()).size(), 2u);
    EXPECT_EQ(ready->updates, 1);
    EXPECT_EQ(sizesOf(ready->button->icon()).size(), 2u);
    EXPECT_EQ(owner.scaleFactorX(), 2.0);
    EXPECT_EQ(owner.rememberedDensityX(), 192);
  }
  {
    SCOPED_TRACE("DPICapable walk");
    // From a DPICapable owner both kinds of child get their own updateDPI() once, and each then
    // takes care of its own button. A count of 2 would mean that a child was updated twice in one
    // walk.
    Owner<DPICapable> owner;
    auto *plain = new CountingCarrier<DPICapable>(&owner);
    auto *ready = new CountingCarrier<DPIReady>(&owner);
    owner.updateDPI();
    EXPECT_EQ(plain->updates, 1);
    EXPECT_EQ(ready->updates, 1);
    EXPECT_EQ(sizesOf(plain->button->icon()).size(), 2u);
    EXPECT_EQ(sizesOf(ready->button->icon()).size(), 2u);
  }
}

TEST_F(HighDensity, IconsAreRecognisedByTheirSmallFilesPixels) {
  QIcon result;
  // The icon is handed over without its file name, so the match has to come from its pixels.
  // Success fills `result` with both sizes; a null icon or unknown pixels return false.
  EXPECT_TRUE(DPICapable::reloadIcon(formIcon("Trash.png"), result));
  EXPECT_EQ(sizesOf(result).size(), 2u);
  EXPECT_FALSE(DPICapable::reloadIcon(QIcon(), result));
  QPixmap drawn(16, 16);
  drawn.fill(QColor(1, 2, 3));
  EXPECT_FALSE(DPICapable::reloadIcon(QIcon(drawn), result));

  // Two files of equal pixels: the one the folder lists later names both.
  const QStringList listing = QDir(QStringLiteral(":/icons/small")).entryList(QDir::NoFilter, QDir::Unsorted);
  const int a = listing.indexOf("TestEqualA.png");
  const int b = listing.indexOf("TestEqualB.png");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // With A at index 3 and B at index 7, for example, B is the later one and both lookups below
  // must answer TestEqualB.png.
  const QString later = a > b ? "TestEqualA.png" : "TestEqualB.png";
  EXPECT_EQ(pixmapNameResolver()->fileNameOf(QPixmap(":/icons/small/TestEqualA.png")), later);
  EXPECT_EQ(pixmapNameResolver()->fileNameOf(QPixmap(":/icons/small/TestEqualB.png")), later);
  EXPECT_EQ(pixmapNameResolver()->fileNameOf(QPixmap(":/icons/small/Trash.png")), "Trash.png");
}

} // namespace
