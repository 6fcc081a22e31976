// The profile page's size classes and frame colours for its views, as the page sets them up.
#pragma once

#include "ui/viewer/ZoomSelectView.h"

#include <QList>

class ProfilePageView;

namespace viewerfixtures {

/// The eight square classes (15 … 512) with the main view's colours, or the grey pair of the other views.
QList<SizeClass> profileSizeClasses(bool mainView);

/// Adds the classes, sets the put size 192 × 192 and the frame light and dark colours of that kind of view.
void setUpProfileView(ProfilePageView &view, bool mainView);

} // namespace viewerfixtures
