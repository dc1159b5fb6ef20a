#include "platform/ui/ImageButton.h"

#include "platform/ui/Images.h"

#include <QKeyEvent>
#include <QPainter>

namespace lumitune::ui {

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent) {
  // Tab reaches it (a keyboard or switch user), a tap does not take the focus from where it is.
  setFocusPolicy(Qt::TabFocus);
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
  if (hasFocus() && keyboardFocus_) {
    // The keyboard focus: a bright ring just inside the button's round outline.
    painter.setOpacity(1);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(168, 221, 255), 2));
    painter.drawEllipse(bounds.adjusted(2, 2, -2, -2));
  }
}

void ImageButton::focusInEvent(QFocusEvent* event) {
  // Shown only when the keyboard brought the focus: the window handing its first button the focus as it
  // opens must not look like a press to someone using the touch screen.
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                   event->reason() == Qt::ShortcutFocusReason;
  QAbstractButton::focusInEvent(event);
}

void ImageButton::keyPressEvent(QKeyEvent* event) {
  // Any key while focused means a keyboard is in use: show where the focus is.
  if (!keyboardFocus_) {
    keyboardFocus_ = true;
    update();
  }
  // Return and Enter press a focused image button (Space belongs to the player's own keys).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    event->accept();
    if (!event->isAutoRepeat()) click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace lumitune::ui
