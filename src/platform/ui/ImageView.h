#pragma once
#include <QImage>
#include <QString>
#include <QWidget>

#include "platform/ui/Images.h"

namespace lumitune::ui {

// Shows one image filling its rect with its shape kept: scaled until it covers the rect, centred, and
// cropped to it (a square cover in a 4:3 frame loses a strip at the top and bottom). A built-in picture
// is drawn for the rect's size and the screen's pixel ratio. With an overall opacity (`alpha`, 0..1) and
// a rotation about its centre. It paints no background, so what has no image stays transparent.
class ImageView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString imageName READ ImageName WRITE SetImageName)
  Q_PROPERTY(qreal alpha READ Alpha WRITE SetAlpha)
  Q_PROPERTY(qreal rotation READ Rotation WRITE SetRotation)

 public:
  explicit ImageView(QWidget* parent = nullptr);

  void SetImage(const QImage& image);  // a null image removes it
  // The image set by SetImage, or the built-in picture drawn for the view's size.
  QImage Image() const;
  bool HasImage() const { return !image_.isNull() || !named_.IsNull(); }
  void Clear() { SetImage(QImage()); }

  // By resource file name ("noartplaceholder.png"); the name of an image set by SetImage is empty.
  void SetImageName(const QString& fileName);
  QString ImageName() const { return named_.Name(); }

  qreal Alpha() const { return alpha_; }
  void SetAlpha(qreal alpha);
  qreal Rotation() const { return rotation_; }
  void SetRotation(qreal degrees);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  mutable ImageCache named_;
  qreal alpha_ = 1.0;
  qreal rotation_ = 0;
};

// The part of an image of `image` size that fills a `frame` with the shape kept: the whole width or the
// whole height, centred. An empty rect for an empty size.
QRectF AspectFillSource(QSizeF image, QSizeF frame);

}  // namespace lumitune::ui
