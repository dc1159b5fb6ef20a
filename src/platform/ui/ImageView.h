#pragma once
#include <QImage>
#include <QString>
#include <QWidget>

namespace lumitune::ui {

// Shows one image stretched to its rect (or nothing), with an overall opacity (`alpha`, 0..1) and a
// rotation about its centre. It paints no background, so what has no image stays transparent.
class ImageView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString imageName READ ImageName WRITE SetImageName)
  Q_PROPERTY(qreal alpha READ Alpha WRITE SetAlpha)
  Q_PROPERTY(qreal rotation READ Rotation WRITE SetRotation)

 public:
  explicit ImageView(QWidget* parent = nullptr);

  void SetImage(const QImage& image);  // a null image removes it
  QImage Image() const { return image_; }
  bool HasImage() const { return !image_.isNull(); }
  void Clear() { SetImage(QImage()); }

  // By resource file name ("noartplaceholder.png"); the name of an image set by SetImage is empty.
  void SetImageName(const QString& fileName);
  QString ImageName() const { return name_; }

  qreal Alpha() const { return alpha_; }
  void SetAlpha(qreal alpha);
  qreal Rotation() const { return rotation_; }
  void SetRotation(qreal degrees);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QString name_;
  qreal alpha_ = 1.0;
  qreal rotation_ = 0;
};

}  // namespace lumitune::ui
