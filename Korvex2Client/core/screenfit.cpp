#include "screenfit.h"

#include <algorithm>

namespace ScreenFit {

QRect fittedGeometry(const QRect &geometry, const QSize &minimumSize, const QMargins &frame,
                     const QRect &available)
{
    if (available.contains(geometry.marginsAdded(frame)))
        return geometry;

    // Where the inside of the window may lie.
    const QRect room = available.marginsRemoved(frame);
    const QSize size = geometry.size().boundedTo(room.size()).expandedTo(minimumSize);
    QRect fitted(QPoint(), size);
    fitted.moveCenter(geometry.center());
    // Right and bottom first: a window larger than the room then keeps its top left on screen.
    fitted.moveLeft(std::min(fitted.left(), room.right() - size.width() + 1));
    fitted.moveTop(std::min(fitted.top(), room.bottom() - size.height() + 1));
    fitted.moveLeft(std::max(fitted.left(), room.left()));
    fitted.moveTop(std::max(fitted.top(), room.top()));
    return fitted;
}

} // namespace ScreenFit
