#include "platform/ui/ImageButton.h"

#include "platform/ui/Images.h"

#include <QPainter>

namespace lumitune::ui {

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void ImageButton::SetImage(const QString& fileName, State state) {
  images_[state].SetName(fileName);
  update();
}

QString ImageButton::ImageName(State state) const { return images_[state].Name(); }

ImageButton::State ImageButton::CurrentState() const {
  return isDown() && !images_[Highlighted].IsNull() ? Highlighted : Normal;
}

QImage ImageButton::CurrentImage() const { return images_[CurrentState()].At(size(), devicePixelRatioF()); }

void ImageButton::SetRotation(qreal degrees) {
  if (rotation_ == degrees) return;
  rotation_ = degrees;
  update();
}

QSize ImageButton::sizeHint() const { return QSize(44, 44); }

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The ratio of what is painted on: the window's backing store, or an image a test renders into.
  const QImage image = images_[CurrentState()].At(size(), PaintedRatio(painter));
  if (image.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  if (rotation_ != 0) {
    painter.translate(bounds.center());
    painter.rotate(rotation_);
    painter.translate(-bounds.center());
  }
  if (!isEnabled()) painter.setOpacity(0.4);
  painter.drawImage(bounds, image);
}

}  // namespace lumitune::ui
