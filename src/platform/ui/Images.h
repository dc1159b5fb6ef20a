#pragma once
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QSizeF>
#include <QString>

class QPainter;

namespace lumitune::ui {

// The images built into the program, taken by file name as the screens name them ("app_play.png").
// Their sources are vector pictures, drawn when asked for at the size and device-pixel ratio they are
// shown at, so that they are sharp at any screen scale (1, 2, 3, 1.5, ...). The images returned carry
// that device-pixel ratio: their size in points (deviceIndependentSize) is the size they show at.

// ":/images/<name>.svg" for "<name>.png".
QString ImagePath(const QString& fileName);
// The size of the picture in points (44 x 44 for a button); an empty size when there is no such image.
QSize ImagePointSize(const QString& fileName);
// The picture drawn to fill `points` at `devicePixelRatio`: ceil(points x ratio) pixels. A null image
// (and one log line) when there is no such image or the size is empty.
QImage RenderImage(const QString& fileName, QSizeF points, qreal devicePixelRatio);
// At its own size in points, for the application's device-pixel ratio.
QImage LoadImage(const QString& fileName);
QPixmap LoadPixmap(const QString& fileName);

// The device-pixel ratio of what `painter` really paints on: the window's backing store, or the image a
// widget is rendered into (QWidget::render redirects the painter, whose device() stays the widget).
qreal PaintedRatio(QPainter& painter);

// One named image drawn for the size it is shown at: the picture is drawn again only when the size or
// the ratio changes, and only one size is kept.
class ImageCache {
 public:
  void SetName(const QString& fileName);
  QString Name() const { return name_; }
  bool IsNull() const { return name_.isEmpty() || ImagePointSize(name_).isEmpty(); }
  // The image for `points` at `devicePixelRatio`.
  const QImage& At(QSizeF points, qreal devicePixelRatio);

 private:
  QString name_;
  QImage image_;
  QSizeF points_;
  qreal ratio_ = 0;
};

}  // namespace lumitune::ui
