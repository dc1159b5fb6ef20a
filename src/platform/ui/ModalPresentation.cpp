/*
 * Slides a screen over its presenting view and back by moving its geometry, driven by one
 * fraction: 0 is just below the view, 1 covers it. The presentation object is a child of the
 * screen, which is how it is found again from the screen alone and why it dies with it. Dismissal
 * marks the object first, then slides, hides, reports and deletes.
 */
#include "platform/ui/ModalPresentation.h"

#include <QEvent>
#include <QVariantAnimation>

namespace lumitune::ui {

ModalPresentation::ModalPresentation(QWidget* presenting, QWidget* screen)
    : QObject(screen), presenting_(presenting), screen_(screen) {}

ModalPresentation* ModalPresentation::Of(QWidget* screen) {
  return screen ? screen->findChild<ModalPresentation*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget* ModalPresentation::PresentedScreen(QWidget* presenting) {
  if (!presenting) return nullptr;
  const QObjectList& children = presenting->children();
  // raise() moves a widget to the end of its parent's children, so walking backwards meets the
  // topmost screen first.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto* widget = qobject_cast<QWidget*>(*it);
    ModalPresentation* presentation = Of(widget);
    if (presentation && !presentation->dismissing_) return widget;
  }
  return nullptr;
}

ModalPresentation* ModalPresentation::Present(QWidget* presenting, QWidget* screen, bool animated,
                                              std::function<void()> done) {
  // On refusal `done` does not run and the screen's parent is unchanged.
  if (!presenting || !screen || Of(screen)) return nullptr;
  auto* presentation = new ModalPresentation(presenting, screen);
  screen->setParent(presenting);
  presenting->installEventFilter(presentation);
  // Placed below the view before show(), so it does not flash in its final position.
  presentation->Place(0);
  screen->show();
  screen->raise();
  screen->setFocus();
  presentation->Slide(0, 1, animated, std::move(done));
  return presentation;
}

void ModalPresentation::Dismiss(QWidget* screen, bool animated, std::function<void()> done) {
  ModalPresentation* presentation = Of(screen);
  if (!presentation || presentation->dismissing_) return;
  presentation->dismissing_ = true;
  screen->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Starting from shown_ lets a dismissal during the slide-in turn back from where the screen is.
  presentation->Slide(presentation->shown_, 0, animated, [screen, done = std::move(done)] {
    screen->hide();
    if (done) done();
    // Deferred, because this may run inside a signal of the animation, which the screen owns
    // through the presentation.
    screen->deleteLater();
  });
}

void ModalPresentation::Place(qreal shown) {
  shown_ = shown;
  if (!presenting_) return;
  const QRect area = presenting_->rect();
  // At 0.25 shown over a view 600 high, the screen sits 450 down.
  screen_->setGeometry(area.translated(0, static_cast<int>(std::lround((1 - shown) * area.height()))));
}

void ModalPresentation::Slide(qreal from, qreal to, bool animated, std::function<void()> done) {
  // A slide stopped midway does not emit finished(), so its `done` is dropped.
  if (slide_) {
    slide_->stop();
    slide_->deleteLater();
    slide_ = nullptr;
  }
  if (!animated) {
    Place(to);
    if (done) done();
    return;
  }
  slide_ = new QVariantAnimation(this);
  slide_->setDuration(kDurationMs);
  slide_->setStartValue(from);
  slide_->setEndValue(to);
  slide_->setEasingCurve(to > from ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { Place(v.toReal()); });
  connect(slide_, &QVariantAnimation::finished, this, [done = std::move(done)] {
    if (done) done();
  });
  slide_->start();
}

bool ModalPresentation::eventFilter(QObject* watched, QEvent* event) {
  // Keeps the screen fitted to the view, also in the middle of a slide.
  if (watched == presenting_ && event->type() == QEvent::Resize) Place(shown_);
  return QObject::eventFilter(watched, event);
}

}  // namespace lumitune::ui
