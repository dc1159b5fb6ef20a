#pragma once
#include <QAbstractButton>
#include <QImage>
#include <QString>

#include "platform/ui/Images.h"

namespace lumitune::ui {

// A button drawn by one image per state: the normal image, and the highlighted one while it is held
// down (the normal one when no highlighted image is set). clicked() comes on a release inside the
// button ("touch up inside"); a press dragged out and released outside does nothing.
// Its accessible name (QWidget's accessibleName, settable in a form) is what a screen reader says for it;
// the role is a push button. Tab gives it the focus, which it shows as a ring; Return presses it.
// The images fill the button's rect, drawn for its size and the screen's pixel ratio; `rotation`
// (degrees, about the centre) lets it spin in place.
class ImageButton : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(QString normalImage READ NormalImage WRITE SetNormalImage)
  Q_PROPERTY(QString highlightedImage READ HighlightedImage WRITE SetHighlightedImage)
  Q_PROPERTY(qreal rotation READ Rotation WRITE SetRotation)

 public:
  enum State { Normal, Highlighted };

  explicit ImageButton(QWidget* parent = nullptr);

  // By resource file name ("app_play.png"); an empty name removes the image of that state.
  void SetImage(const QString& fileName, State state);
  QString ImageName(State state) const;
  // The image the button shows now, for its current pressed state, drawn for the button's size.
  QImage CurrentImage() const;
  // The state whose image is shown now.
  State CurrentState() const;

  QString NormalImage() const { return ImageName(Normal); }
  QString HighlightedImage() const { return ImageName(Highlighted); }
  void SetNormalImage(const QString& fileName) { SetImage(fileName, Normal); }
  void SetHighlightedImage(const QString& fileName) { SetImage(fileName, Highlighted); }

  qreal Rotation() const { return rotation_; }
  void SetRotation(qreal degrees);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  // Each state's picture at the size and pixel ratio last shown.
  mutable ImageCache images_[2];
  qreal rotation_ = 0;
  bool keyboardFocus_ = false;  // the focus ring shows
};

}  // namespace lumitune::ui
