#pragma once
#include <QPointF>
#include <QWidget>

class QTouchEvent;

namespace lumitune::ui {

// A plain view that reports one finger on it: where it went down, each place it moved to and where it
// was lifted, in the view's own coordinates with fractions kept. The mouse and touch screens arrive as
// left-button mouse events (Qt makes them from touches that nothing takes); where the application
// turns that off, the touch events themselves are read, following the first finger that went down.
//
// A press taken by a child (a button, a slider) stays with it and is not reported, so the controls on
// the view keep working; presses on children that take none (labels, image views, plain views) come up
// to this view and are reported. Touch-cancel ends a touch without a report. Main thread only.
class TouchView : public QWidget {
  Q_OBJECT

 public:
  explicit TouchView(QWidget* parent = nullptr);

 signals:
  void touchBegan(QPointF position);
  void touchMoved(QPointF position);
  void touchEnded(QPointF position);

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool TouchEvent(QTouchEvent* event);
  bool IsOnControl(QPointF position) const;

  bool mouseDown_ = false;
  int touchId_ = -1;  // the finger followed, -1 when none
};

}  // namespace lumitune::ui
