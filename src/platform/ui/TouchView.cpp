#include "platform/ui/TouchView.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCoreApplication>
#include <QInputDevice>
#include <QMouseEvent>
#include <QTouchEvent>

namespace lumitune::ui {
namespace {

// Qt rounds the position of a mouse event passed up from a child to whole points, while its position
// in the window keeps the fraction; an event whose two positions disagree (one sent straight to the
// view, say) keeps its own.
QPointF PositionIn(const QWidget* view, const QMouseEvent* event) {
  const QPointF fromWindow = view->mapFrom(view->window(), event->scenePosition());
  return (fromWindow - event->position()).manhattanLength() <= 1.0 ? fromWindow : event->position();
}

}  // namespace

TouchView::TouchView(QWidget* parent) : QWidget(parent) {
  // Without this Qt never hands us touches; with mouse synthesis on we pass them back at once.
  setAttribute(Qt::WA_AcceptTouchEvents);
}

void TouchView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  mouseDown_ = true;
  event->accept();
  emit touchBegan(PositionIn(this, event));
}

// The second press of a quick double tap comes as a double-click: it starts a touch like any press
// (again, harmlessly, when a plain press came first).
void TouchView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TouchView::mouseMoveEvent(QMouseEvent* event) {
  if (!mouseDown_ || !(event->buttons() & Qt::LeftButton)) {
    event->ignore();
    return;
  }
  event->accept();
  emit touchMoved(PositionIn(this, event));
}

void TouchView::mouseReleaseEvent(QMouseEvent* event) {
  if (!mouseDown_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  mouseDown_ = false;
  event->accept();
  emit touchEnded(PositionIn(this, event));
}

bool TouchView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      return TouchEvent(static_cast<QTouchEvent*>(event));
    default:
      return QWidget::event(event);
  }
}

bool TouchView::IsOnControl(QPointF position) const {
  for (QWidget* w = childAt(position.toPoint()); w != nullptr && w != this; w = w->parentWidget()) {
    if (qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QAbstractSlider*>(w) != nullptr) return true;
  }
  return false;
}

bool TouchView::TouchEvent(QTouchEvent* event) {
  if (event->type() == QEvent::TouchBegin) {
    touchId_ = -1;
    // Declined touches come back as mouse events (and so reach the controls as well); a touchpad
    // moves the pointer and is not a finger on the screen.
    const bool synthesised = QCoreApplication::testAttribute(Qt::AA_SynthesizeMouseForUnhandledTouchEvents);
    const bool touchpad = event->device() != nullptr && event->device()->type() == QInputDevice::DeviceType::TouchPad;
    if (synthesised || touchpad || event->points().isEmpty() || IsOnControl(event->points().first().position())) {
      event->ignore();
      return false;
    }
    const QEventPoint& first = event->points().first();
    touchId_ = first.id();
    event->accept();
    emit touchBegan(first.position());
    return true;
  }
  event->accept();
  if (touchId_ < 0) return true;
  if (event->type() == QEvent::TouchCancel) {
    touchId_ = -1;
    return true;
  }
  for (const QEventPoint& point : event->points()) {
    if (point.id() != touchId_) continue;
    if (event->type() == QEvent::TouchEnd || point.state() == QEventPoint::State::Released) {
      touchId_ = -1;
      emit touchEnded(point.position());
    } else if (point.state() == QEventPoint::State::Updated) {
      emit touchMoved(point.position());
    }
    break;
  }
  return true;
}

}  // namespace lumitune::ui
