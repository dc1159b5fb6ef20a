#include "platform/ui/ImageView.h"

#include "platform/ui/Images.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace lumitune::ui {

namespace {

// A screen reader presents an image view (the singer's photo) as a picture, not as an empty pane; views
// made from it for other ends (a screen's background) keep the plain widget's role.
QAccessibleInterface* ImageViewAccessible(const QString&, QObject* object) {
  if (object != nullptr && object->metaObject() == &ImageView::staticMetaObject) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
  }
  return nullptr;
}

}  // namespace

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(ImageViewAccessible);
    return true;
  }();
  (void)installed;
}

QRectF AspectFillSource(QSizeF image, QSizeF frame) {
  if (image.isEmpty() || frame.isEmpty()) return QRectF();
  const qreal scale = std::max(frame.width() / image.width(), frame.height() / image.height());
  const QSizeF shown(frame.width() / scale, frame.height() / scale);
  return QRectF(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
}

void ImageView::SetImage(const QImage& image) {
  image_ = image;
  named_.SetName(QString());
  update();
}

void ImageView::SetImageName(const QString& fileName) {
  image_ = QImage();
  named_.SetName(fileName);
  update();
}

QImage ImageView::Image() const {
  if (!image_.isNull()) return image_;
  return named_.IsNull() ? QImage() : named_.At(ImagePointSize(named_.Name()).scaled(size(), Qt::KeepAspectRatioByExpanding), devicePixelRatioF());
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
  if (!HasImage() || alpha_ <= 0 || width() <= 0 || height() <= 0) return;
  QPainter painter(this);
  // A built-in picture is drawn afresh at the size it covers the view at, in the painted device's pixels.
  const QImage image =
      !image_.isNull()
          ? image_
          : named_.At(ImagePointSize(named_.Name()).scaled(size(), Qt::KeepAspectRatioByExpanding),
                      PaintedRatio(painter));
  if (image.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(alpha_);
  const QRectF bounds = rect();
  if (rotation_ != 0) {
    painter.translate(bounds.center());
    painter.rotate(rotation_);
    painter.translate(-bounds.center());
  }
  // In the image's pixels: the centred part of it that covers the view.
  painter.drawImage(bounds, image, AspectFillSource(image.size(), bounds.size()));
}

}  // namespace lumitune::ui
