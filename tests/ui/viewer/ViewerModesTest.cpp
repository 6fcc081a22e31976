// The viewer-mode and split-layout tables: components per view, channels, the offer rule, the grids and
// the neutral answers outside the tables.
#include "ui/viewer/ViewerModes.h"

#include <gtest/gtest.h>

#include <QString>

#include <climits>

namespace {

// Component modes of the zoom view.
enum : int { N = 0, R = 1, G = 2, B = 3, Y = 4, Cr = 5, Cb = 6, YH = 7, YM = 8, YL = 9, CrH = 10, CrM = 11 };
enum : int { CrL = 12, CbH = 13, CbM = 14, CbL = 15, YA = 16, CrA = 17, CbA = 18 };

} // namespace

// View 0 is N in every mode. Mode 2 alone depends on the layout: layout 0 gives G, R, B for views
// 1 to 3, the other two give R, G, B. A mode added without a row here is filled with zeros, which
// is N, so the test fails if that mode shows components.
TEST(ViewerModes, ComponentOfEveryView) {
  // [mode][layout][view 0..3]
  const int expected[kViewerModeCount][kViewerLayoutCount][4] = {
      {{N, N, N, N}, {N, N, N, N}, {N, N, N, N}},
      {{N, YA, CrA, CbA}, {N, YA, CrA, CbA}, {N, YA, CrA, CbA}},
      {{N, G, R, B}, {N, R, G, B}, {N, R, G, B}},
      {{N, Y, Cr, Cb}, {N, Y, Cr, Cb}, {N, Y, Cr, Cb}},
      {{N, YH, YM, YL}, {N, YH, YM, YL}, {N, YH, YM, YL}},
      {{N, CrH, CrM, CrL}, {N, CrH, CrM, CrL}, {N, CrH, CrM, CrL}},
      {{N, CbH, CbM, CbL}, {N, CbH, CbM, CbL}, {N, CbH, CbM, CbL}},
  };
  for (int mode = 0; mode < kViewerModeCount; ++mode) {
    for (int layout = 0; layout < kViewerLayoutCount; ++layout) {
      for (int view = 0; view < 4; ++view) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " layout " << layout << " view " << view);
        EXPECT_EQ(componentModeOfView(mode, layout, view), expected[mode][layout][view]);
      }
    }
  }
}

TEST(ViewerModes, OutsideTheTablesAnswersNeutrally) {
  // Each case has at least one index outside its range. An index moved to its nearest valid
  // neighbour would mostly show: {2, 3, 1} taken as layout 2 would give R, which is 1, and not the
  // expected 0.
  const struct {
    int mode, layout, view;
  } cases[] = {{-1, 0, 1}, {7, 0, 1}, {2, -1, 1}, {2, 3, 1}, {2, 0, 4}, {2, 0, -1}, {INT_MIN, INT_MAX, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "," << c.layout << "," << c.view);
    EXPECT_EQ(componentModeOfView(c.mode, c.layout, c.view), 0);
  }
  for (int mode : {-1, 7, INT_MAX}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(freqImageChannelOfViewerMode(mode), 0);
    EXPECT_TRUE(viewerModeCaption(mode).isEmpty());
    EXPECT_TRUE(viewerModeIconKey(mode).isEmpty());
    // With 6, 1 and false the OfferRule test finds all seven modes offered, so the refusal here
    // can only come from the mode number.
    EXPECT_FALSE(isViewerModeOffered(mode, 6, 1, false));
  }
  for (int layout : {-1, 3, INT_MIN}) {
    SCOPED_TRACE(layout);
    EXPECT_TRUE(viewerLayoutCaption(layout).isEmpty());
    EXPECT_TRUE(viewerLayoutKey(layout).isEmpty());
    // An unknown layout answers like a grid of one cell: row 0, column 0, span 1 by 1, with
    // stretch for the first row and none for the second column.
    const ViewerGridCell cell = viewerLayoutCell(layout, 0);
    EXPECT_EQ(cell.row + cell.column, 0);
    EXPECT_EQ(cell.rowSpan * cell.columnSpan, 1);
    EXPECT_EQ(viewerLayoutRowStretch(layout, 0), 1);
    EXPECT_EQ(viewerLayoutColumnStretch(layout, 1), 0);
  }
  EXPECT_TRUE(viewerLayoutIconFileName(QString()).isEmpty());
}

TEST(ViewerModes, CaptionsKeysAndChannels) {
  // Normal, RGB and YCrCb share channel 0 with the modes outside the table, so a caller cannot
  // tell an unknown mode by its channel.
  const struct {
    const char *caption;
    const char *iconKey;
    int channel;
  } rows[kViewerModeCount] = {
      {"Normal", "ModeNormal", 0},     {"Assist", "ChannelYCrCbLowSum", 4}, {"RGB", "ChannelRGB", 0},
      {"YCrCb", "ChannelYCrCb", 0},    {"Y Freq", "ChannelYFreq", 1},       {"Cr Freq", "ChannelCrFreq", 2},
      {"Cb Freq", "ChannelCbFreq", 3},
  };
  for (int mode = 0; mode < kViewerModeCount; ++mode) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(viewerModeSourceCaption(mode), QString::fromLatin1(rows[mode].caption));
    // No translator here: the translated caption is the source text.
    EXPECT_EQ(viewerModeCaption(mode), QString::fromLatin1(rows[mode].caption));
    EXPECT_EQ(viewerModeIconKey(mode), QString::fromLatin1(rows[mode].iconKey));
    EXPECT_EQ(freqImageChannelOfViewerMode(mode), rows[mode].channel);
  }
}

// Mode 0 is offered at any count, even a negative one. With editor mode 1 and no grey, modes 1 to
// 4 need a count of 1, 2, 3 and 4, and modes 5 and 6 arrive together at 6. Editor mode 0 stops at
// mode 2 even with a count of 6. Grey takes out modes 2, 3, 5 and 6 but leaves mode 4.
TEST(ViewerModes, OfferRule) {
  // Bit m set: mode m offered.
  const struct {
    int count;
    int editorMode;
    bool grey;
    unsigned offered;
  } cases[] = {
      {0, 1, false, 0b0000001},  {0, 0, false, 0b0000001}, {2, 0, false, 0b0000111}, {6, 0, false, 0b0000111},
      {2, 1, false, 0b0000111},  {3, 1, false, 0b0001111}, {4, 1, false, 0b0011111}, {5, 1, false, 0b0011111},
      {6, 1, false, 0b1111111},  {6, 1, true, 0b0010011},  {2, 0, true, 0b0000011},  {1, 1, false, 0b0000011},
      {-3, 1, false, 0b0000001},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " editor mode " << c.editorMode << " grey " << c.grey);
    // All seven answers go into one number, so a mode offered wrongly fails just like one left
    // out. Modes 0 to 3 give 1 + 2 + 4 + 8 = 0b0001111.
    unsigned offered = 0;
    for (int mode = 0; mode < kViewerModeCount; ++mode) {
      if (isViewerModeOffered(mode, c.count, c.editorMode, c.grey))
        offered |= 1u << mode;
    }
    EXPECT_EQ(offered, c.offered);
  }
}

TEST(ViewerLayouts, NamesGridsAndStretches) {
  EXPECT_EQ(viewerLayoutCaption(0), QStringLiteral("2 x 2"));
  EXPECT_EQ(viewerLayoutCaption(1), QStringLiteral("1+3 Bottom"));
  EXPECT_EQ(viewerLayoutCaption(2), QStringLiteral("1+3 Right"));
  EXPECT_EQ(viewerLayoutKey(0), QStringLiteral("2x2"));
  EXPECT_EQ(viewerLayoutKey(1), QStringLiteral("1+3b"));
  EXPECT_EQ(viewerLayoutKey(2), QStringLiteral("1+3r"));
  EXPECT_EQ(viewerLayoutIconFileName(QStringLiteral("1+3b")), QStringLiteral("Mode1+3b.png"));
  EXPECT_EQ(viewerLayoutIconFileName(viewerLayoutKey(0)), QStringLiteral("Mode2x2.png"));

  // Row, column, row span and column span. In layout 1 view 0 fills row 0 across three columns,
  // with the others side by side beneath it; layout 2 is the same turned on its side.
  const int cells[kViewerLayoutCount][4][4] = {
      {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}},
      {{0, 0, 1, 3}, {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}},
      {{0, 0, 3, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}},
  };
  // A grid with only two rows or columns answers 0 at index 2. In layout 1 the row of view 0 has a
  // stretch of 2 against 1 for the row below.
  const int rows[kViewerLayoutCount][3] = {{1, 1, 0}, {2, 1, 0}, {1, 1, 1}};
  const int columns[kViewerLayoutCount][3] = {{1, 1, 0}, {1, 1, 1}, {2, 1, 0}};
  for (int layout = 0; layout < kViewerLayoutCount; ++layout) {
    SCOPED_TRACE(layout);
    for (int view = 0; view < 4; ++view) {
      const ViewerGridCell cell = viewerLayoutCell(layout, view);
      EXPECT_EQ(cell.row, cells[layout][view][0]) << "view " << view;
      EXPECT_EQ(cell.column, cells[layout][view][1]) << "view " << view;
      EXPECT_EQ(cell.rowSpan, cells[layout][view][2]) << "view " << view;
      EXPECT_EQ(cell.columnSpan, cells[layout][view][3]) << "view " << view;
      // Every cell lies inside the grid.
      EXPECT_LE(cell.row + cell.rowSpan, viewerLayoutRowCount(layout));
      EXPECT_LE(cell.column + cell.columnSpan, viewerLayoutColumnCount(layout));
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(viewerLayoutRowStretch(layout, i), rows[layout][i]) << "row " << i;
      EXPECT_EQ(viewerLayoutColumnStretch(layout, i), columns[layout][i]) << "column " << i;
    }
    // Indexes past either end still get an answer: no stretch, and a span of one row for view
    // number 4.
    EXPECT_EQ(viewerLayoutRowStretch(layout, 3), 0);
    EXPECT_EQ(viewerLayoutColumnStretch(layout, -1), 0);
    EXPECT_EQ(viewerLayoutCell(layout, 4).rowSpan, 1);
  }
}
