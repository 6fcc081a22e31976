// The page viewer modes and split layouts: captions, icon keys, frequency channels, the components of the
// split views, the rule that offers a mode, and the grid of each layout. Plain tables, no widgets.
#pragma once

#include <QString>

/// The page viewer modes (`ViewerMode`, 0..6).
enum ViewerMode : int {
  ViewerModeNormal = 0,
  ViewerModeAssist = 1,
  ViewerModeRGB = 2,
  ViewerModeYCrCb = 3,
  ViewerModeYFreq = 4,
  ViewerModeCrFreq = 5,
  ViewerModeCbFreq = 6,
};
constexpr int kViewerModeCount = 7;

/// The split layouts of the modes 1..6 (`ViewerLayout`, 0..2); -1 in a request keeps the current layout.
enum ViewerLayout : int {
  ViewerLayoutKeep = -1,
  ViewerLayout2x2 = 0,
  ViewerLayout1Plus3Bottom = 1,
  ViewerLayout1Plus3Right = 2,
};
constexpr int kViewerLayoutCount = 3;
/// The main view and the three split views.
constexpr int kViewerLayoutViewCount = 4;

/// The mode's caption as the viewer toolbar's mode button shows it, translated (context
/// "CommonEditorPage"); empty outside 0..6.
QString viewerModeCaption(int mode);
/// The untranslated caption, empty outside 0..6.
QString viewerModeSourceCaption(int mode);
/// The icon key; the icon file is the key plus ".png". Empty outside 0..6.
QString viewerModeIconKey(int mode);
/// The `FreqImage::Channel` number the mode needs: 4, 0, 0, 1, 2, 3 for the modes 1..6, else 0.
int freqImageChannelOfViewerMode(int mode);
/// The zoom view component mode of view `view` (0 main, 1..3 split views) in `mode` and `layout`: 0 for
/// the main view, for mode 0 and for any index outside the tables.
int componentModeOfView(int mode, int layout, int view);
/// Whether a page offers `mode`: `availableCount` is the page's `availableViewerModeCount`, `editorMode`
/// 0 Beginner or else Advanced, `grey` a single-plane working image.
bool isViewerModeOffered(int mode, int availableCount, int editorMode, bool grey);

/// The layout's name (never translated), empty outside 0..2.
QString viewerLayoutCaption(int layout);
/// The layout's key ("2x2", "1+3b", "1+3r"), empty outside 0..2.
QString viewerLayoutKey(int layout);
/// "Mode" + key + ".png", empty for an empty key.
QString viewerLayoutIconFileName(const QString &key);

/// A view's cell of the view grid.
struct ViewerGridCell {
  int row = 0;
  int column = 0;
  int rowSpan = 1;
  int columnSpan = 1;
};
/// The cell of view `view` (0..3) in `layout`; the cell (0, 0, 1, 1) outside the tables.
ViewerGridCell viewerLayoutCell(int layout, int view);
/// The stretch of grid row or column `index` in `layout`: 0 for an index the layout lacks, 1 outside the
/// tables for index 0 (the single view of mode 0).
int viewerLayoutRowStretch(int layout, int index);
int viewerLayoutColumnStretch(int layout, int index);
/// The number of grid rows and columns of `layout` (1 outside the tables).
int viewerLayoutRowCount(int layout);
int viewerLayoutColumnCount(int layout);
