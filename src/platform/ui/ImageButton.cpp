#include "platform/ui/ImageButton.h"

#include "platform/ui/Images.h"

#include <QPainter>

namespace lumitune::ui {

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void ImageButton::SetImage(const QString& fileName, State state) {
  names_[state] = fileName;
  images_[state] = fileName.isEmpty() ? QImage() : LoadImage(fileName);
  update();
}

QString ImageButton::ImageName(State state) const { return names_[state]; }

ImageButton::State ImageButton::CurrentState() const {
  return isDown() && !images_[Highlighted].isNull() ? Highlighted : Normal;
}

QImage ImageButton::CurrentImage() const { return images_[CurrentState()]; }

void ImageButton::SetRotation(qreal degrees) {
  if (rotation_ == degrees) return;
  rotation_ = degrees;
  update();
}

QSize ImageButton::sizeHint() const { return QSize(44, 44); }

void ImageButton::paintEvent(QPaintEvent*) {
  const QImage image = CurrentImage();
  if (image.isNull()) return;
  QPainter painter(this);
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
