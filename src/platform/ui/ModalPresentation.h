#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace lumitune::ui {

// Modal presentation: a screen slides up from the bottom over the presenting view, covering it, and
// slides down again when dismissed. From Present on, the presentation owns the screen: it is deleted
// after its dismissal (keep a QPointer, not a plain pointer, across a dismissal).
class ModalPresentation : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDurationMs = 350;

  // Puts `screen` over `presenting` (same rect, on top of its children) and slides it in when animated.
  // `done` runs once it is in place. Presenting over a view that already shows a screen replaces nothing:
  // the new one goes on top.
  static ModalPresentation* Present(QWidget* presenting, QWidget* screen, bool animated,
                                    std::function<void()> done = {});
  // Slides `screen` (one given to Present) down when animated, then runs `done` and deletes the screen.
  // A screen that is not presented, or already being dismissed, is left alone.
  static void Dismiss(QWidget* screen, bool animated, std::function<void()> done = {});

  // The topmost screen presented over `presenting` and not being dismissed, or null.
  static QWidget* PresentedScreen(QWidget* presenting);
  // The presentation of `screen`, or null.
  static ModalPresentation* Of(QWidget* screen);

  QWidget* Screen() const { return screen_; }
  bool IsDismissing() const { return dismissing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ModalPresentation(QWidget* presenting, QWidget* screen);
  void Slide(qreal from, qreal to, bool animated, std::function<void()> done);
  void Place(qreal shown);

  QPointer<QWidget> presenting_;
  QWidget* screen_;
  bool dismissing_ = false;
  qreal shown_ = 0;
  QVariantAnimation* slide_ = nullptr;
};

}  // namespace lumitune::ui
