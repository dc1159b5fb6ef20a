#pragma once
#include "platform/ui/Transition.h"

namespace lumitune::ui {

// The page curl: CurlUp lifts the old look away like a page from its bottom-right corner and uncovers the
// new look under it; CurlDown lays the new look down over the old one from the top.
class PageCurlTransition : public Transition {
  Q_OBJECT

 public:
  enum Direction { CurlUp, CurlDown };
  static constexpr int kDefaultDurationMs = 750;

  static PageCurlTransition* Run(QWidget* view, const std::function<void()>& change, Direction direction,
                                 int durationMs = kDefaultDurationMs, const QEasingCurve& curve = EaseInOut());

 protected:
  void Paint(QPainter& painter, const QRectF& viewRect, qreal progress) override;
  // A page is opaque: the view as seen in its window, with whatever is painted behind it.
  QPixmap Snapshot() const override;

 private:
  PageCurlTransition(QWidget* view, Direction direction, int durationMs, const QEasingCurve& curve);
  Direction direction_;
};

}  // namespace lumitune::ui
