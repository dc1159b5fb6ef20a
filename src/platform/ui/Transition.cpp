/*
 * Animates a view from its old look to its new one with two snapshots. Begin takes them around the
 * change, hides the view's own painting behind an opacity effect and starts an animation; each
 * animation value is stored in progress_ and repaints the overlay, which calls the subclass's
 * Paint. Natural completion and Finish both lead to End, which runs once, restores the view and
 * schedules deletion.
 */
#include "platform/ui/Transition.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVariantAnimation>

namespace lumitune::ui {

namespace {
const char* const kRunningProperty = "lumitune_transition";
}  // namespace

// Draws the running transition's frames; it takes no input, so taps reach the views under it.
class Transition::Overlay : public QWidget {
 public:
  Overlay(Transition* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // The view's geometry is in the parent's coordinates; subtracting the overlay's position makes
    // it local. A view at x 10 under an overlay at x -5 is drawn at x 15.
    const QRect view = owner_->view_ ? owner_->view_->geometry() : QRect();
    owner_->Paint(painter, QRectF(view.translated(-pos())), owner_->progress_);
  }

 private:
  Transition* owner_;
};

Transition::Transition(QWidget* view, int durationMs, const QEasingCurve& curve)
    : QObject(view), view_(view), durationMs_(durationMs), curve_(curve) {}

// The overlay belongs to the view's parent, not to this object, so it is deleted here too.
// Clearing the property keeps RunningOn from returning a dangling pointer.
Transition::~Transition() {
  delete overlay_.data();
  if (view_ && view_->property(kRunningProperty).value<QObject*>() == this) view_->setProperty(kRunningProperty, QVariant());
}

QEasingCurve Transition::EaseIn() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
  return curve;
}

QEasingCurve Transition::EaseInOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  return curve;
}

Transition* Transition::RunningOn(QWidget* view) {
  if (!view) return nullptr;
  return qobject_cast<Transition*>(view->property(kRunningProperty).value<QObject*>());
}

bool Transition::IsRunning() const { return !ended_ && animation_ && animation_->state() == QAbstractAnimation::Running; }

QRect Transition::OverlayRect() const { return view_ ? view_->geometry() : QRect(); }

QPixmap Transition::Snapshot() const { return view_ ? view_->grab() : QPixmap(); }

void Transition::Begin(const std::function<void()>& change) {
  // Finishing first removes the old opacity effect, which would otherwise leave the new snapshots
  // blank.
  if (Transition* running = RunningOn(view_)) running->Finish();
  QWidget* parent = view_ ? view_->parentWidget() : nullptr;
  if (!parent || !view_->isVisible() || durationMs_ <= 0) {
    if (change) change();
    // Finished is emitted before Begin returns here, so a slot connected afterwards misses it.
    End();
    return;
  }
  before_ = Snapshot();
  if (change) change();
  after_ = Snapshot();
  view_->setProperty(kRunningProperty, QVariant::fromValue<QObject*>(this));

  overlay_ = new Overlay(this, parent);
  overlay_->setGeometry(OverlayRect());
  overlay_->show();
  overlay_->raise();
  // The overlay shows both looks; the view stays in its place, its flags untouched, but paints nothing.
  auto* hide = new QGraphicsOpacityEffect(view_);
  hide->setOpacity(0);
  // The view owns the effect; End deletes it by setting a null one.
  view_->setGraphicsEffect(hide);

  animation_ = new QVariantAnimation(this);
  animation_->setDuration(durationMs_);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setEasingCurve(curve_);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toReal();
    if (overlay_) overlay_->update();
  });
  connect(animation_, &QVariantAnimation::finished, this, &Transition::End);
  animation_->start();
}

void Transition::Finish() {
  if (ended_) return;
  // Stopping early does not emit the animation's finished signal, so End is called directly.
  if (animation_) animation_->stop();
  End();
}

void Transition::End() {
  if (ended_) return;
  // Set before anything is emitted, so a Finished handler that calls Finish returns at once.
  ended_ = true;
  progress_ = 1;
  if (view_) {
    if (view_->property(kRunningProperty).value<QObject*>() == this) {
      view_->setProperty(kRunningProperty, QVariant());
      view_->setGraphicsEffect(nullptr);
    }
  }
  delete overlay_.data();
  emit Finished();
  // Deferred because End may be running inside a signal of the animation, which is this object's
  // child.
  deleteLater();
}

}  // namespace lumitune::ui
