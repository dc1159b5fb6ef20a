#pragma once
#include <QImage>

class QWidget;

namespace lumitune::ui {

// The mirrored, fading strip drawn under the singer's photo. Pure functions of their inputs;
// one pixel per point, whatever the screen's device-pixel ratio.

// A transparent bitmap of w x h pixels, 32-bit premultiplied ARGB (bytes B, G, R, A in memory).
QImage MyCreateBitmapContext(int w, int h);

// A w x h grey image (8 bits, no alpha) from black at its bottom row to white at its top row: row i
// (0 at the top) holds (h - i - 0.5) / h as an 8-bit value, every column alike.
QImage CreateGradientImage(int w, int h);

// The reflection of an image already rendered at one pixel per point: `rendered`'s bottom h rows,
// upside down (row 0 is its last row), each pixel's premultiplied channels scaled by the grey value
// of CreateGradientImage(1, h) for its row. Rows above the top of a shorter image stay transparent.
// h must be at least 1; a null image or h == 0 gives a null image.
QImage ReflectImage(const QImage& rendered, int h);

// The reflection of a view: the view (with its children) rendered at one pixel per point into a
// bitmap as wide as the view, then ReflectImage. The result is W x h, format ARGB32_Premultiplied.
QImage ReflectedImage(QWidget& view, unsigned h);

}  // namespace lumitune::ui
