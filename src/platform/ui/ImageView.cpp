#include "platform/ui/ImageView.h"

#include "platform/ui/Images.h"

#include <QPainter>

namespace lumitune::ui {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::SetImage(const QImage& image) {
  image_ = image;
  name_.clear();
  update();
}

void ImageView::SetImageName(const QString& fileName) {
  image_ = fileName.isEmpty() ? QImage() : LoadImage(fileName);
  name_ = fileName;
  update();
}

void ImageView::SetAlpha(qreal alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha_ == alpha) return;
  alpha_ = alpha;
  update();
}

void ImageView::SetRotation(qreal degrees) {
  if (rotation_ == degrees) return;
  rotation_ = degrees;
  update();
}

void ImageView::paintEvent(QPaintEvent*) {
  if (image_.isNull() || alpha_ <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(alpha_);
  const QRectF bounds = rect();
  if (rotation_ != 0) {
    painter.translate(bounds.center());
    painter.rotate(rotation_);
    painter.translate(-bounds.center());
  }
  painter.drawImage(bounds, image_);
}

}  // namespace lumitune::ui
