#pragma once
#include "platform/ui/Transition.h"

#include <QPoint>

namespace lumitune::ui {

// Moves a view to a new place at once and shows it gliding there from where it was: the view's frame
// is final from the start, only the picture takes its time (a dragged band snapping back, say).
class SlideTransition : public Transition {
  Q_OBJECT

 public:
  static constexpr int kDefaultDurationMs = 200;

  // Moves `view` to `to` (in its parent) now and animates the move. Returns the running transition
  // (it deletes itself at the end), or null when there was nothing to move.
  static SlideTransition* Run(QWidget* view, QPoint to, int durationMs = kDefaultDurationMs);

 protected:
  QRect OverlayRect() const override;
  void Paint(QPainter& painter, const QRectF& viewRect, qreal progress) override;

 private:
  SlideTransition(QWidget* view, QPoint from, int durationMs);
  QPoint from_;
  QPixmap picture_;  // the view alone on a clear ground: what shows behind it is the window's own
};

}  // namespace lumitune::ui
