#pragma once
#include "platform/ui/Transition.h"

namespace lumitune::ui {

// Turns a view over about its vertical axis, in perspective, from its look before `change` to its look
// after: the first half turns the old side away, the second half brings the new side in.
class FlipTransition : public Transition {
  Q_OBJECT

 public:
  enum Direction {
    FromRight,  // the right edge comes towards the viewer
    FromLeft,
  };
  static constexpr int kDefaultDurationMs = 750;

  // Runs `change` now and animates it. Returns the running transition (it deletes itself at the end).
  static FlipTransition* Run(QWidget* view, const std::function<void()>& change, Direction direction = FromRight,
                             int durationMs = kDefaultDurationMs, const QEasingCurve& curve = EaseInOut());

 protected:
  QRect OverlayRect() const override;
  void Paint(QPainter& painter, const QRectF& viewRect, qreal progress) override;

 private:
  FlipTransition(QWidget* view, Direction direction, int durationMs, const QEasingCurve& curve);
  Direction direction_;
};

}  // namespace lumitune::ui
