// The page viewer modes and split layouts.
#include "ui/viewer/ViewerModes.h"

#include <QCoreApplication>

namespace {

// One row per viewer mode. The mode number is the index into `kModes`, so the rows must stand in
// the order of the `ViewerMode` values.
struct ModeRow {
  const char *caption;
  const char *iconKey;
  // 0 where the mode asks for no frequency channel.
  int freqChannel;
  /// Component modes of the views 1..3, per layout ("2 x 2", "1+3 Bottom", "1+3 Right").
  int components[kViewerLayoutCount][3];
};

// The component numbers are the zoom view's: 1..3 R, G, B; 4..6 Y, Cr, Cb; 7..15 the High, Mid and Low
// bands of Y, Cr and Cb; 16..18 the Assist images of Y, Cr and Cb.
const ModeRow kModes[kViewerModeCount] = {
    {QT_TRANSLATE_NOOP("CommonEditorPage", "Normal"), "ModeNormal", 0, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {QT_TRANSLATE_NOOP("CommonEditorPage", "Assist"),
     "ChannelYCrCbLowSum",
     4,
     {{16, 17, 18}, {16, 17, 18}, {16, 17, 18}}},
    // Two by two puts G beside the main view and R, B below it.
    {QT_TRANSLATE_NOOP("CommonEditorPage", "RGB"), "ChannelRGB", 0, {{2, 1, 3}, {1, 2, 3}, {1, 2, 3}}},
    {QT_TRANSLATE_NOOP("CommonEditorPage", "YCrCb"), "ChannelYCrCb", 0, {{4, 5, 6}, {4, 5, 6}, {4, 5, 6}}},
    {QT_TRANSLATE_NOOP("CommonEditorPage", "Y Freq"), "ChannelYFreq", 1, {{7, 8, 9}, {7, 8, 9}, {7, 8, 9}}},
    {QT_TRANSLATE_NOOP("CommonEditorPage", "Cr Freq"), "ChannelCrFreq", 2, {{10, 11, 12}, {10, 11, 12}, {10, 11, 12}}},
    {QT_TRANSLATE_NOOP("CommonEditorPage", "Cb Freq"), "ChannelCbFreq", 3, {{13, 14, 15}, {13, 14, 15}, {13, 14, 15}}},
};

// One row per split layout, indexed by the `ViewerLayout` number. Each cell is row, column, row
// span, column span, and the main view comes first.
struct LayoutRow {
  const char *caption;
  const char *key;
  ViewerGridCell cells[kViewerLayoutViewCount];
  int rowCount;
  int columnCount;
  int rowStretch[3];
  int columnStretch[3];
};

// In "1+3 Bottom" the main view spans all three columns of row 0, views 1 to 3 share row 1, and
// the row stretches 2 and 1 favour the main view. The third row stretch is 0 because that layout
// has only two rows.
const LayoutRow kLayouts[kViewerLayoutCount] = {
    {"2 x 2", "2x2", {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}}, 2, 2, {1, 1, 0}, {1, 1, 0}},
    {"1+3 Bottom", "1+3b", {{0, 0, 1, 3}, {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}}, 2, 3, {2, 1, 0}, {1, 1, 1}},
    {"1+3 Right", "1+3r", {{0, 0, 3, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}}, 3, 2, {1, 1, 1}, {2, 1, 0}},
};

// Guards the look-ups in `kModes`, so a number outside the table gives an empty or zero answer
// instead of a read past its end.
bool validMode(int mode) {
  return mode >= 0 && mode < kViewerModeCount;
}
bool validLayout(int layout) {
  return layout >= 0 && layout < kViewerLayoutCount;
}

} // namespace

QString viewerModeCaption(int mode) {
  // The table holds the source text and the translation is looked up on each call, so a caption
  // fetched after a language change comes out in the new language.
  return validMode(mode) ? QCoreApplication::translate("CommonEditorPage", kModes[mode].caption) : QString();
}

QString viewerModeSourceCaption(int mode) {
  return validMode(mode) ? QString::fromLatin1(kModes[mode].caption) : QString();
}

QString viewerModeIconKey(int mode) {
  return validMode(mode) ? QString::fromLatin1(kModes[mode].iconKey) : QString();
}

int freqImageChannelOfViewerMode(int mode) {
  return validMode(mode) ? kModes[mode].freqChannel : 0;
}

// The main view has no column in the table, hence `view - 1`. In RGB mode, view 1 gives component
// 2 in "2 x 2" but component 1 in the other two layouts.
int componentModeOfView(int mode, int layout, int view) {
  if (!validMode(mode) || !validLayout(layout) || view < 1 || view > 3)
    return 0;
  return kModes[mode].components[layout][view - 1];
}

// Each mode needs a minimum count. An Advanced page with a colour image and a count of 3 offers
// Normal, Assist, RGB and YCrCb; a count of 4 adds Y Freq, and only 6 adds Cr and Cb Freq
// together. With a grey image and a count of 6, just Normal, Assist and Y Freq remain.
bool isViewerModeOffered(int mode, int availableCount, int editorMode, bool grey) {
  const bool advanced = editorMode != 0;
  switch (mode) {
  case ViewerModeNormal:
    return true;
  case ViewerModeAssist:
    return availableCount > 0;
  case ViewerModeRGB:
    return availableCount > 1 && !grey;
  case ViewerModeYCrCb:
    return advanced && availableCount > 2 && !grey;
  case ViewerModeYFreq:
    // A grey image has a Y plane of its own.
    return advanced && availableCount > 3;
  case ViewerModeCrFreq:
  case ViewerModeCbFreq:
    return advanced && availableCount > 5 && !grey;
  default:
    return false;
  }
}

QString viewerLayoutCaption(int layout) {
  return validLayout(layout) ? QString::fromLatin1(kLayouts[layout].caption) : QString();
}

QString viewerLayoutKey(int layout) {
  return validLayout(layout) ? QString::fromLatin1(kLayouts[layout].key) : QString();
}

// The key "2x2" gives "Mode2x2.png".
QString viewerLayoutIconFileName(const QString &key) {
  return key.isEmpty() ? QString() : QStringLiteral("Mode") + key + QStringLiteral(".png");
}

ViewerGridCell viewerLayoutCell(int layout, int view) {
  if (!validLayout(layout) || view < 0 || view >= kViewerLayoutViewCount)
    return ViewerGridCell();
  return kLayouts[layout].cells[view];
}

int viewerLayoutRowCount(int layout) {
  return validLayout(layout) ? kLayouts[layout].rowCount : 1;
}

int viewerLayoutColumnCount(int layout) {
  return validLayout(layout) ? kLayouts[layout].columnCount : 1;
}

// For "1+3 Bottom" the indexes 0, 1 and 2 give 2, 1 and 0.
int viewerLayoutRowStretch(int layout, int index) {
  if (!validLayout(layout))
    return index == 0 ? 1 : 0;
  return index >= 0 && index < 3 ? kLayouts[layout].rowStretch[index] : 0;
}

int viewerLayoutColumnStretch(int layout, int index) {
  if (!validLayout(layout))
    return index == 0 ? 1 : 0;
  return index >= 0 && index < 3 ? kLayouts[layout].columnStretch[index] : 0;
}
