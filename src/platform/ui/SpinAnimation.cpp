/*
 * Drives a target's rotation property from a looping animation and puts it back to 0 on every way
 * out: the natural end, Stop and destruction.
 */
#include "platform/ui/SpinAnimation.h"

#include <QVariantAnimation>

namespace lumitune::ui {

SpinAnimation::SpinAnimation(QObject* target, int durationMs, int loops, QObject* parent)
    : QObject(parent ? parent : target), target_(target), animation_(new QVariantAnimation(this)) {
  animation_->setStartValue(0.0);
  animation_->setEndValue(360.0);
  animation_->setDuration(std::max(1, durationMs));
  // A loop count of 0 would keep the animation from running at all, so it counts as one turn; -1
  // passes through and loops until stopped.
  animation_->setLoopCount(loops == 0 ? 1 : loops);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    if (target_) target_->setProperty("rotation", v.toReal());
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    if (target_) target_->setProperty("rotation", 0.0);
    emit Finished();
  });
}

SpinAnimation::~SpinAnimation() {
  if (target_ && animation_->state() == QAbstractAnimation::Running) target_->setProperty("rotation", 0.0);
}

void SpinAnimation::Start() {
  // Starting a running animation does nothing, so it is stopped first to begin again from 0.
  animation_->stop();
  animation_->start();
}

void SpinAnimation::Stop() {
  if (animation_->state() == QAbstractAnimation::Stopped) return;
  animation_->stop();
  // Stopping early does not emit the animation's finished signal, so the angle is reset here and
  // Finished stays silent.
  if (target_) target_->setProperty("rotation", 0.0);
}

bool SpinAnimation::IsRunning() const { return animation_->state() == QAbstractAnimation::Running; }

}  // namespace lumitune::ui
