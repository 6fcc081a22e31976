// The side-panel column: row geometry per nesting depth, growth up the container chain, collapsing and
// expanding with the following rows and the scrolling to a group's bottom.
#include "ui/widgets/SidePanelScrollArea.h"

#include "tests/ui/widgets/SidePanelDemo.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/Labels.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/Sliders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kGroupOptions = SidePanelScrollArea::BoldTitle | SidePanelScrollArea::Collapsible |
                              SidePanelScrollArea::ShowIcon;

// A 300 x 200 panel with an empty content column. The rows and groups added through its helpers
// share value and enabled, so a test must set these before it adds the row that should show them.
struct Panel {
  Panel() {
    area.resize(300, 200);
    content = new QWidget;
    content->setFixedWidth(SidePanelScrollArea::kContentWidth);
    area.setContentWidget(content);
  }
  FixedPosSlider *slider(QWidget *parent, const QString &icon = QString(), QLabel **caption = nullptr,
                         DoubleClickableLabel **iconLabel = nullptr, int spacing = 0) {
    FixedPosSlider *s = nullptr;
    area.addIconSlider(parent, caption, "Amount", iconLabel, 0.0f, 1.0f, icon, "", &s, "", 0, 100, 1, 10, &value,
                       "Amount", nullptr, "", spacing, 0, false);
    return s;
  }
  CollapsibleGroupBox *group(QWidget *parent, int options = kGroupOptions) {
    CollapsibleGroupBox *g = nullptr;
    area.addCollapsibleGroupBox(parent, &g, "Group", "", options, &enabled, 0);
    return g;
  }

  SidePanelScrollArea area;
  QWidget *content;
  // Sits on a 0 to 1 scale while the slider runs from 0 to 100, so 0.25 shows as 25%.
  float value = 0.25f;
  bool enabled = true;
};

TEST(SidePanelScrollArea, RowsStackWithTheirGapsFromTheTopOfAnEmptyContainer) {
  Panel p;
  ContainerGroupBox *container = nullptr;
  p.area.addContainerGroupBox(p.content, &container, "", 0, false, false);
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->y(), 0);
  EXPECT_EQ(container->height(), 1);
  EXPECT_EQ(p.area.nextTop(container), 1);
  // A container's rows start below its 1-pixel initial height; the content's rows start at 0.
  Panel q;
  FixedPosSlider *first = q.slider(q.content);
  EXPECT_EQ(first->y(), 0);
  // A slider row takes 20 pixels. Two sliders are 2 apart and a group starts 3 below a slider,
  // which gives the tops 0, 20 + 2 = 22 and 42 + 3 = 45.
  EXPECT_EQ(q.area.nextTop(q.content), 20);
  FixedPosSlider *second = q.slider(q.content);
  EXPECT_EQ(second->y(), 22);
  EXPECT_EQ(q.area.nextTop(q.content), 42);
  CollapsibleGroupBox *g = q.group(q.content);
  EXPECT_EQ(g->y(), 45);
  EXPECT_EQ(q.content->height(), 45 + g->height());
  EXPECT_EQ(g->width(), 276);
  EXPECT_EQ(g->height(), g->collapsedHeight() + 3);
  EXPECT_EQ(qRound(first->floatValue() * 100), 25);
  EXPECT_EQ(q.area.valueLabelOf(first)->text().trimmed(), "25%");
}

// A nested group starts 9 pixels in and is 9 narrower, so the right edges meet: 9 + 9 + 258 = 276.
// Slider, icon and value subtract the indentation from their x to stay in one column, while the
// caption keeps x 21 and moves in with its group.
TEST(SidePanelScrollArea, ColumnsLineUpAtEveryNestingDepth) {
  Panel p;
  CollapsibleGroupBox *outer = p.group(p.content);
  CollapsibleGroupBox *middle = p.group(outer);
  CollapsibleGroupBox *inner = p.group(middle);
  EXPECT_EQ(middle->x(), 9);
  EXPECT_EQ(middle->width(), 276 - 9);
  EXPECT_EQ(inner->x(), 9);
  EXPECT_EQ(inner->width(), 276 - 18);
  struct Case {
    QWidget *parent;
    int indentation;
  };
  for (const Case &c : {Case{outer, 0}, Case{middle, 9}, Case{inner, 18}}) {
    SCOPED_TRACE(c.indentation);
    EXPECT_EQ(p.area.indentation(c.parent), c.indentation);
    QLabel *caption = nullptr;
    DoubleClickableLabel *icon = nullptr;
    FixedPosSlider *s = p.slider(c.parent, "GroupExpand.png", &caption, &icon);
    EXPECT_EQ(caption->x(), 21);
    EXPECT_EQ(caption->width(), 84);
    EXPECT_EQ(icon->x(), 85 - c.indentation);
    EXPECT_EQ(icon->width(), 27);
    EXPECT_TRUE(icon->clickable);
    // In the inner group this is 112 - 18 = 94, and the group itself stands at content x 18, which
    // gives 112 again. The 102-pixel slider ends at 214, where the value begins.
    EXPECT_EQ(s->geometry(), QRect(112 - c.indentation, s->y(), 102, 19));
    EditableLabel *value = p.area.valueLabelOf(s);
    EXPECT_EQ(value->geometry(), QRect(214 - c.indentation, s->y() + 1, 40, 18));
    // The slider's right end and the value column are at the same content x at every depth.
    EXPECT_EQ(s->mapTo(p.content, QPoint(0, 0)).x(), 112);
    EXPECT_EQ(value->mapTo(p.content, QPoint(0, 0)).x(), 214);
    QLabel *plainCaption = nullptr;
    p.slider(c.parent, QString(), &plainCaption);
    // Without an icon the caption takes over its 27 pixels: 84 + 27 = 111.
    EXPECT_EQ(plainCaption->width(), 111);

    QCheckBox *box = nullptr;
    LinkLabel *boxCaption = nullptr;
    LinkLabel *enable = nullptr;
    p.area.addCheckBox(c.parent, &box, &boxCaption, &enable, &p.enabled, "Option", "", 0, 0);
    EXPECT_EQ(box->x(), 239);
    // The link ends where the box begins, 189 + 50 = 239; both are measured inside the group and
    // take no indentation off.
    EXPECT_EQ(enable->geometry(), QRect(189, enable->y(), 50, 18));
  }
}

TEST(SidePanelScrollArea, ARowInADoublyNestedGroupGrowsEveryEnclosingContainerAlike) {
  Panel p;
  CollapsibleGroupBox *outer = p.group(p.content);
  CollapsibleGroupBox *inner = p.group(outer);
  // Goes in before the measuring, so that the measured row follows another slider and includes the
  // gap between them.
  p.slider(inner);
  const int innerBefore = inner->height();
  const int outerBefore = outer->height();
  const int contentBefore = p.content->height();
  p.slider(inner, QString(), nullptr, nullptr, 5);
  const int grown = inner->height() - innerBefore;
  // The requested spacing of 5, the 2-pixel gap and a row of 1 + 19 come to 27, which must also
  // reach the outer group and the content.
  EXPECT_EQ(grown, 5 + 2 + 1 + 19);
  EXPECT_EQ(outer->height() - outerBefore, grown);
  EXPECT_EQ(p.content->height() - contentBefore, grown);
}

TEST(SidePanelScrollArea, NotesSeparatorsAndCheckBoxRowsHaveFixedSizes) {
  Panel p;
  CollapsibleGroupBox *g = p.group(p.content);
  QLabel *note = nullptr;
  const int top = p.area.nextTop(g);
  p.area.addPictureLabel(g, &note, "First line\nsecond line", "GroupExpand.png", 0, 0);
  EXPECT_EQ(note->geometry(), QRect(22 + 13, top, 276 - 35, 36));
  EXPECT_EQ(p.area.nextTop(g), top + 36);
  p.area.addFlatGroupBox(g, 0);
  // A separator costs 9 pixels, 4 + 2 + 3, so the next row starts 45 below the note's top.
  EXPECT_EQ(p.area.nextTop(g), top + 36 + 4 + 2 + 3);

  // Unchecking greys the caption; the Enable link flips the box.
  QCheckBox *box = nullptr;
  LinkLabel *caption = nullptr;
  LinkLabel *enable = nullptr;
  p.area.addCheckBox(g, &box, &caption, &enable, &p.enabled, "Option", "", 0, 0);
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(caption->isEnabled());
  emit enable->linkActivated("x");
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(caption->isEnabled());
  // An unregistered parent takes no check box row and no note.
  QWidget stray;
  // Set to null so that a null afterwards shows the pointer was left untouched.
  box = nullptr;
  p.area.addCheckBox(&stray, &box, nullptr, nullptr, &p.enabled, "x", "", 0, 0);
  EXPECT_EQ(box, nullptr);
}

TEST(SidePanelScrollArea, ACheckBoxRowsBoxCentresItselfOnItsCaptionAtEveryLookChange) {
  ScopedTheme theme(0);
  useSystemLook();
  Panel p;
  CollapsibleGroupBox *g = p.group(p.content);
  QCheckBox *box = nullptr;
  LinkLabel *caption = nullptr;
  p.area.addCheckBox(g, &box, &caption, nullptr, &p.enabled, "Option", "", 0, 0);
  // Worked out anew at each call, because the caption's hint and the box's height may change with
  // the look. With a hint of 18 and a box of 16, for example, the box sits at the caption's y + 1
  // - 2, one pixel above it.
  const auto centred = [&] { return caption->y() + (caption->sizeHint().height() - box->height()) / 2 - 2; };
  // Dark comes first because the test starts in the system look; the other way round the first
  // step would change nothing.
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "system");
    box->move(box->x(), caption->y() + 40); // anywhere but on its caption
    // The theme option is set before the look, so that code reacting to the change finds the new
    // theme.
    theme.options.m_colorTheme = dark ? 1 : 0;
    dark ? useDarkLook() : useSystemLook();
    EXPECT_EQ(box->y(), centred());
    EXPECT_EQ(box->x(), 239);
  }
}

TEST(SidePanelScrollArea, TheInfoBlockTakesItsFixedPlaces) {
  Panel p;
  p.slider(p.content);
  QToolButton *first = nullptr;
  QToolButton *second = nullptr;
  QLabel *icon = nullptr;
  QTextEdit *text = nullptr;
  QLabel *status = nullptr;
  p.area.addInfoText(p.content, "Copy", "", &first, "Clear", "", &second, &icon, &text, "", &status, "", 0);
  // The slider row ends at 20 and the gap is 2. From there the block adds up to 224: 1, the text's
  // 170, 6, the buttons' 22, 4, the status line's 20 and 1.
  const int y = 20 + 2;
  EXPECT_EQ(text->geometry(), QRect(1, y + 1, 273, 170));
  EXPECT_EQ(first->geometry(), QRect(1, y + 177, 97, 22));
  EXPECT_EQ(second->geometry(), QRect(177, y + 177, 97, 22));
  EXPECT_EQ(icon->geometry(), QRect(112, y + 180, 16, 16));
  EXPECT_EQ(status->geometry(), QRect(1, y + 203, 273, 20));
  EXPECT_EQ(p.area.nextTop(p.content), y + 224);
}

// A text longer than the block's first height (the performance settings with the processor and GPU rows)
// shows whole: the text grows, needs no scroll bar, and the buttons and the status move down with it.
TEST(SidePanelScrollArea, TheInfoTextGrowsToHoldItsText) {
  Panel p;
  QToolButton *first = nullptr;
  QToolButton *second = nullptr;
  QLabel *icon = nullptr;
  QTextEdit *text = nullptr;
  QLabel *status = nullptr;
  p.area.addInfoText(p.content, "Copy", "", &first, "Clear", "", &second, &icon, &text, "", &status, "", 0);
  p.area.show();
  const int before = p.area.nextTop(p.content);
  QString lines;
  for (int i = 0; i < 16; ++i)
    lines += QStringLiteral("Line %1<br>").arg(i);
  text->setHtml(lines + QStringLiteral("GPU: not found"));
  // The growth is checked after pending events have run, as the layout may not settle inside
  // setHtml.
  QApplication::processEvents();
  EXPECT_GT(text->height(), 170);
  EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);
  // bottom() is the last pixel inside, so + 7 leaves the same 6 free pixels as in the short block.
  EXPECT_EQ(first->y(), text->geometry().bottom() + 7);
  EXPECT_EQ(second->y(), first->y());
  EXPECT_EQ(status->y(), first->y() + 26);
  EXPECT_EQ(p.area.nextTop(p.content), before + text->height() - 170);
  // A short text again: the block keeps its first height at the least.
  text->setHtml(QStringLiteral("Working in Beginner Mode"));
  QApplication::processEvents();
  EXPECT_EQ(text->height(), 170);
  EXPECT_EQ(first->y(), text->geometry().bottom() + 7);
  EXPECT_EQ(p.area.nextTop(p.content), before);
}

TEST(SidePanelScrollArea, IconLabelsReportThemselves) {
  Panel p;
  DoubleClickableLabel *icon = nullptr;
  p.slider(p.content, "GroupExpand.png", nullptr, &icon);
  DoubleClickableLabel *released = nullptr;
  DoubleClickableLabel *asked = nullptr;
  QObject::connect(&p.area, &SidePanelScrollArea::iconLabelReleased,
                   [&](DoubleClickableLabel *label, QMouseEvent *) { released = label; });
  QObject::connect(&p.area, &SidePanelScrollArea::iconLabelContextMenuRequested,
                   [&](DoubleClickableLabel *label, QContextMenuEvent *) { asked = label; });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers at once, so the pointers are set when it returns and the panel need not be
  // shown.
  QApplication::sendEvent(icon, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(icon, &release);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(3, 3));
  QApplication::sendEvent(icon, &menu);
  EXPECT_EQ(released, icon);
  EXPECT_EQ(asked, icon);
}

TEST(SidePanelScrollArea, CollapsingMovesLaterRowsAndShrinksEnclosingGroups) {
  Panel p;
  CollapsibleGroupBox *outer = p.group(p.content);
  CollapsibleGroupBox *inner = p.group(outer);
  p.slider(inner);
  p.slider(inner);
  FixedPosSlider *afterInner = p.slider(outer);
  CollapsibleGroupBox *next = p.group(p.content);
  const int innerHeight = inner->height();
  const int outerHeight = outer->height();
  const int afterY = afterInner->y();
  const int nextY = next->y();
  const int contentHeight = p.content->height();

  inner->setCollapsed(true);
  // New height minus old, so it is negative. The same amount moves the later row, shortens the
  // outer group, moves the next group and shortens the content.
  const int difference = inner->collapsedHeight() - innerHeight;
  EXPECT_LT(difference, 0);
  EXPECT_EQ(afterInner->y(), afterY + difference);
  EXPECT_EQ(outer->height(), outerHeight + difference);
  EXPECT_EQ(next->y(), nextY + difference);
  EXPECT_EQ(p.content->height(), contentHeight + difference);

  // Inside a collapsed group only its remembered height changes.
  outer->setCollapsed(true);
  const int collapsedContent = p.content->height();
  const int remembered = outer->expandedHeight();
  inner->setCollapsed(false);
  EXPECT_EQ(outer->height(), outer->collapsedHeight());
  // Expanding the inner group gives back what it lost. Were the difference -80, the remembered
  // height would rise by 80, while the outer group and the content keep their visible heights.
  EXPECT_EQ(outer->expandedHeight(), remembered - difference);
  EXPECT_EQ(p.content->height(), collapsedContent);
  outer->setCollapsed(false);
  EXPECT_EQ(outer->height(), outerHeight);
  EXPECT_EQ(p.content->height(), contentHeight);
  EXPECT_EQ(next->y(), nextY);
}

TEST(SidePanelScrollArea, ExpandingScrollsJustToTheGroupsBottom) {
  Panel p;
  QList<CollapsibleGroupBox *> groups;
  // Four groups of four rows are taller than the 200-pixel panel: the sixteen sliders alone need
  // 320.
  for (int i = 0; i < 4; ++i) {
    groups << p.group(p.content);
    for (int row = 0; row < 4; ++row)
      p.slider(groups.last());
  }
  p.area.show();
  QApplication::processEvents();
  QScrollBar *bar = p.area.verticalScrollBar();
  groups[0]->setCollapsed(true);
  groups[0]->setCollapsed(false); // fully visible: no scrolling
  EXPECT_EQ(bar->value(), 0);

  groups[2]->setCollapsed(true);
  // Lets the scroll range settle to the shorter content before the bar goes back to 0.
  QApplication::processEvents();
  bar->setValue(0);
  groups[2]->setCollapsed(false);
  // The point is one past the group's last pixel row, so equal to the panel's height it means the
  // scrolling stopped as soon as the bottom came into view.
  const QPoint bottom = p.area.mapFromGlobal(groups[2]->mapToGlobal(QPoint(0, groups[2]->height())));
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(bottom.y(), p.area.height());
}

TEST(SidePanelScrollArea, CollapseAllAndExpandAllReachNestedGroups) {
  Panel p;
  CollapsibleGroupBox *a = p.group(p.content);
  CollapsibleGroupBox *nested = p.group(a);
  p.slider(nested);
  CollapsibleGroupBox *b = p.group(p.content);
  p.slider(b);
  const int fullHeight = p.content->height();
  p.area.collapseAll();
  EXPECT_TRUE(a->isCollapsed());
  EXPECT_TRUE(nested->isCollapsed());
  EXPECT_TRUE(b->isCollapsed());
  EXPECT_EQ(b->y(), a->collapsedHeight() + 3);
  p.area.expandAll();
  EXPECT_FALSE(a->isCollapsed());
  EXPECT_FALSE(nested->isCollapsed());
  EXPECT_FALSE(b->isCollapsed());
  EXPECT_EQ(p.content->height(), fullHeight);
  // A single expansion may scroll to the group's bottom; expanding the lot must leave the panel at
  // the top.
  EXPECT_EQ(p.area.verticalScrollBar()->value(), 0);
}

TEST(SidePanelScrollArea, PresetValuesFromFilesAreReadSafely) {
  Panel p;
  // A switch byte of 2 reads as on.
  bool patched = false;
  const unsigned char two = 2;
  // Assigning 2 to a bool would store true, not the byte 2, so the byte is copied in. From then on
  // the value is handed over by address for readSwitch to interpret.
  std::memcpy(&patched, &two, 1);
  EXPECT_TRUE(SidePanelScrollArea::readSwitch(&patched));
  QCheckBox *box = nullptr;
  p.area.addCheckBox(p.content, &box, nullptr, nullptr, &patched, "Option", "", 0, 0);
  EXPECT_TRUE(box->isChecked());
  EXPECT_FALSE(SidePanelScrollArea::readSwitch(nullptr));

  // Not-a-number gives the minimum, infinities the ends.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    p.value = bad;
    FixedPosSlider *s = p.slider(p.content);
    // Not-a-number fails the comparison and so expects 0 like minus infinity; plus infinity
    // expects 100.
    EXPECT_EQ(s->preciseValue(), bad > 0 ? 100 : 0);
  }
}

} // namespace

namespace {

QString sidePanelShotPath(const char *look, const char *state) {
  return densityScreenshotPath(QStringLiteral("side-panel-%1-%2").arg(look, state));
}

TEST(SidePanelScreenshots, DemoPanelExpandedChangedAndCollapsedInBothLooks) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    ScopedTheme theme(dark ? 1 : 0);
    dark ? useDarkLook() : useSystemLook();
    QDialog window; // the dark sheet colours dialogs
    window.resize(SidePanelScrollArea::kContentWidth + 24, 420);
    SidePanelDemo demo(&window, 420);
    window.show();
    QApplication::processEvents();
    const char *look = dark ? "dark" : "system";
    const QImage expanded = grabbed(&window);
    ASSERT_FALSE(expanded.isNull());
    EXPECT_TRUE(expanded.save(sidePanelShotPath(look, "expanded")));
    demo.overall->setPreciseValue(70);
    demo.titleSlider->setPreciseValue(20);
    // Inverts the current state rather than setting a fixed one, so the shot differs from the
    // first whatever the record starts with.
    demo.preventOverSharpening->setChecked(!demo.preventOverSharpening->isChecked());
    demo.artifacts->checkBox()->setChecked(!demo.artifacts->isChecked());
    QApplication::processEvents();
    EXPECT_TRUE(grabbed(&window).save(sidePanelShotPath(look, "changed")));
    demo.area->collapseAll();
    QApplication::processEvents();
    EXPECT_TRUE(grabbed(&window).save(sidePanelShotPath(look, "collapsed")));
  }
  useSystemLook();
}

} // namespace

namespace {

/// The colour of the glyphs in `rect` of `image`: the pixel farthest from the rectangle's corner.
QColor textColourIn(const QImage &image, const QRect &rect) {
  // Takes the top left pixel as background, so no glyph may touch that corner of the rectangle.
  const QColor background = pixel(image, rect.left(), rect.top());
  QColor best = background;
  // Below the smallest distance, so the first pixel is taken even when it equals the background; a
  // blank rectangle returns its own colour.
  int bestDistance = -1;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = pixel(image, x, y);
      // Sums the three channel differences. Black text on white scores 3 x 255 = 765 and a grey
      // edge pixel of 128 scores 381, so the full text colour wins over the smoothed edges.
      const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue());
      if (d > bestDistance) {
        bestDistance = d;
        best = c;
      }
    }
  return best;
}

/// `widget`'s rectangle in the grabbed window's device pixels.
QRect deviceRectOf(QWidget *widget, QWidget *window, const QImage &image) {
  // Turns logical into device pixels: a 300-wide window grabbed as 600 gives 2, and a label at x
  // 21 starts at 42 in the image.
  const qreal ratio = qreal(image.width()) / window->width();
  const QRect r(widget->mapTo(window, QPoint(0, 0)), widget->size());
  // The clipping keeps the pixel loops inside the image when a widget reaches past the window.
  return QRect(qRound(r.left() * ratio), qRound(r.top() * ratio), qRound(r.width() * ratio),
               qRound(r.height() * ratio))
      .intersected(image.rect());
}

// Expects no fixed colour: for a caption of the switched-off group a plain disabled label is drawn
// in the same place and its colour is compared. A second check against an enabled caption catches
// a caption that looks switched on.
TEST(SidePanelScrollArea, EveryCaptionOfADisabledGroupIsDrawnInTheDisabledColourInBothLooks) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "system");
    ScopedTheme theme(dark ? 1 : 0);
    dark ? useDarkLook() : useSystemLook();
    QDialog window;
    window.resize(SidePanelScrollArea::kContentWidth + 24, 420);
    SidePanelDemo demo(&window, 420);
    window.show();
    QApplication::processEvents();
    ASSERT_FALSE(demo.tuning->isChecked()); // the demo's sharpening is off
    const QImage shot = grabbed(&window);
    QLabel *edges = nullptr; // a caption of an enabled group
    for (QLabel *label : demo.container->findChildren<QLabel *>())
      if (label->text() == "Edges")
        edges = label;
    ASSERT_NE(edges, nullptr);
    const QColor enabledColour = textColourIn(shot, deviceRectOf(edges, &window, shot));
    int checked = 0;
    // The list is taken once, so the plain labels created inside the loop do not turn up in it.
    for (QLabel *label : demo.tuning->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
      // Values (editable labels) and the group's own title have looks of their own.
      if (label->text().isEmpty() || !label->isVisible() || label->text() == "Sharpening" ||
          qobject_cast<EditableLabel *>(label) != nullptr)
        continue;
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_FALSE(label->isEnabled());
      // The kit's disabled drawing: a plain label of the same text in the same place, disabled.
      QLabel plain(label->text(), label->parentWidget());
      // Font, alignment, margins and place are copied so that both labels put their glyphs on the
      // same pixels and differ in colour at most.
      plain.setFont(label->font());
      plain.setAlignment(label->alignment());
      plain.setContentsMargins(label->contentsMargins());
      plain.setGeometry(label->geometry());
      plain.setEnabled(false);
      // Hidden while the reference is grabbed, otherwise both texts would be drawn over each
      // other.
      label->hide();
      plain.show();
      const QImage reference = grabbed(&window);
      plain.hide();
      label->show();
      const QRect area = deviceRectOf(label, &window, shot);
      const QColor drawn = textColourIn(shot, area);
      const QColor expected = textColourIn(reference, area);
      EXPECT_TRUE(near(drawn, expected, 12))
          << drawn.name().toStdString() << " against " << expected.name().toStdString();
      EXPECT_FALSE(near(drawn, enabledColour, 40)) << drawn.name().toStdString();
      ++checked;
    }
    // Guards against a loop that skipped its labels and so passed without checking.
    EXPECT_GE(checked, 3); // Amount, the check-box row's caption and its Enable
  }
  useSystemLook();
}

} // namespace
