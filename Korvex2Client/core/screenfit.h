#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

// Where a window opens on a screen smaller than its form: the rule alone, without windows, so
// that it holds for any screen.
namespace ScreenFit {

// The frame taken for a window that the window manager has not framed yet, when no window on
// screen shows how large its frame is: a title bar and a thin border.
constexpr QMargins assumedFrame(8, 40, 8, 8);

// The geometry (the window's inside, as QWidget::geometry) of a window of that geometry and
// minimum size, framed by frame, on a screen whose windows may use available. A window whose
// frame lies within available keeps its geometry. Otherwise it is shrunk where it is larger
// than available less its frame, never below minimumSize, keeps its centre where it can, and is
// moved so that its frame lies within available; a window whose minimum is larger than the
// area lies at the area's top left, so that its title bar stays on screen.
QRect fittedGeometry(const QRect &geometry, const QSize &minimumSize, const QMargins &frame,
                     const QRect &available);

} // namespace ScreenFit
