// The colour roles of the dark look.
#pragma once

#include <QColor>

/// The dark look's colours: constants that the brightness does not change. Grey roles have equal components.
struct DarkColorScheme {
  QColor dialogBackground;
  QColor panelBackground;
  QColor text;
  QColor disabledText;
  QColor comboButtonTop;
  QColor comboButtonBottom;
  QColor frameBorder;
  QColor groupBorder;
  QColor tabBorder;
  QColor inactiveTabText;
  QColor inactiveBackground;
  QColor disabledTabText;
  QColor editBackground;
  QColor listSelection;
  QColor buttonDisabledText;
  QColor buttonBorderTopLeft;
  QColor buttonBorderBottomRight;
  QColor pressedBorderTopLeft;
  QColor pressedBorderBottomRight;
  QColor buttonTop;
  QColor buttonBottom;
  QColor pressedTop;
  QColor pressedBottom;
  QColor tabsBackground;
  QColor sliderBorder;
  QColor grooveBackground;
  QColor handleBackground;
  QColor disabledSliderBorder;
  QColor disabledGrooveBackground;
  QColor disabledHandleBackground;
  QColor progressBackground;
  QColor progressBorder;
  QColor chunkTop;
  QColor chunkBottom;
  QColor scrollBarBackground;
  QColor scrollHandleBorder;
  QColor scrollPageTop;
  QColor scrollPageBottom;
  QColor scrollHandleTop;
  QColor scrollHandleBottom;
  QColor percentLabelBackground;
  QColor cornerBackground;
  QColor groupHeaderBackground;
  int imageBackgroundLevel = 0; // one grey level
  QColor viewerBackground;
  QColor lineShadow;
  QColor lineLight;
  QColor labelFirstState;
  QColor labelSecondState;
  QColor equalizerPrimary;
  QColor equalizerSecondary;
  QColor equalizerTertiary;
  // Menus, the menu bar and the toolkit's file dialog; texts there and warnings keep a contrast of at
  // least 4.5:1 against the backgrounds they lie on (up to panelBackground).
  QColor menuBackground;
  QColor menuSelection;
  QColor warningText;
  QColor linkText;

  /// The scheme with the dark look's values.
  static DarkColorScheme darkLook();
};
