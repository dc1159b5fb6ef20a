#include "platform/ui/Reflection.h"

#include <QWidget>

#include <cmath>

namespace lumitune::ui {

namespace {

// x * m / 255, rounded to nearest: how a grey mask value scales one premultiplied channel.
inline uchar Scale(uchar x, uchar m) { return static_cast<uchar>((x * m + 127) / 255); }

// The gradient's value at the middle of row i of h (0 at the top), as an 8-bit grey.
inline uchar GradientRow(int i, int h) {
  return static_cast<uchar>(std::lround(255.0 * (h - i - 0.5) / h));
}

}  // namespace

QImage MyCreateBitmapContext(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QImage CreateGradientImage(int w, int h) {
  QImage image(w, h, QImage::Format_Grayscale8);
  for (int i = 0; i < h; ++i) {
    uchar* row = image.scanLine(i);
    std::fill(row, row + w, GradientRow(i, h));
  }
  return image;
}

QImage ReflectImage(const QImage& rendered, int h) {
  if (rendered.isNull() || h <= 0) return QImage();
  const QImage source = rendered.format() == QImage::Format_ARGB32_Premultiplied
                            ? rendered
                            : rendered.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = source.width();
  const int sourceHeight = source.height();
  QImage result = MyCreateBitmapContext(w, h);
  result.setDevicePixelRatio(1.0);
  const QImage mask = CreateGradientImage(1, h);
  for (int i = 0; i < h; ++i) {
    const int from = sourceHeight - 1 - i;
    if (from < 0) break;  // a view shorter than the strip leaves the rest transparent
    const uchar m = mask.constScanLine(i)[0];
    const uchar* in = source.constScanLine(from);
    uchar* out = result.scanLine(i);
    // Premultiplied pixels: every byte (B, G, R, A) scales alike.
    for (int b = 0; b < w * 4; ++b) out[b] = Scale(in[b], m);
  }
  return result;
}

QImage ReflectedImage(QWidget& view, unsigned h) {
  if (h == 0) return QImage();
  const QSize size = view.size();
  if (size.width() <= 0) return QImage();
  QImage rendered = MyCreateBitmapContext(size.width(), std::max(size.height(), 1));
  rendered.setDevicePixelRatio(1.0);
  if (size.height() > 0) {
    view.render(&rendered, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
  return ReflectImage(rendered, static_cast<int>(h));
}

}  // namespace lumitune::ui
