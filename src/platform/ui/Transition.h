#pragma once
#include <QEasingCurve>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace lumitune::ui {

// What the flip and the page curl share: a snapshot of a view before and after a change, drawn by an
// overlay in front of the view while an animation runs at the display's rate. The view itself is kept
// from painting meanwhile by an opacity effect (its own and its children's hidden flags are left alone;
// an effect the view had is dropped), and paints again when the transition ends. A new transition on
// the same view finishes the running one first. The transition deletes itself when it ends.
class Transition : public QObject {
  Q_OBJECT

 public:
  ~Transition() override;

  // The ease-in timing curve of the platform: the cubic Bezier (0.42, 0) (1, 1).
  static QEasingCurve EaseIn();
  static QEasingCurve EaseInOut();

  bool IsRunning() const;
  // Jumps to the end at once (Finished follows).
  void Finish();
  QWidget* View() const { return view_; }
  // The transition running on `view`, or null.
  static Transition* RunningOn(QWidget* view);

 signals:
  void Finished();

 protected:
  Transition(QWidget* view, int durationMs, const QEasingCurve& curve);
  // Takes the snapshots around `change` and starts. A view that cannot take an overlay (a window
  // of its own, or not shown) only gets the change.
  void Begin(const std::function<void()>& change);
  // The overlay's rect, in the view's parent, around the view's geometry.
  virtual QRect OverlayRect() const;
  // One look of the view; by default the view alone, transparent where it draws nothing.
  virtual QPixmap Snapshot() const;
  // Draws the frame at `progress` (0 .. 1 after the curve), in overlay coordinates; the view's rect
  // there is `viewRect`.
  virtual void Paint(QPainter& painter, const QRectF& viewRect, qreal progress) = 0;

  QPixmap before_;
  QPixmap after_;

 private:
  class Overlay;
  void End();

  QPointer<QWidget> view_;
  int durationMs_;
  QEasingCurve curve_;
  QVariantAnimation* animation_ = nullptr;
  QPointer<QWidget> overlay_;  // a child of the view's parent, which may go first
  qreal progress_ = 0;
  bool ended_ = false;
};

}  // namespace lumitune::ui
