#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>

class QVariantAnimation;

namespace lumitune::ui {

// Turns a widget about its centre by animating its `rotation` property (degrees; ImageButton and
// ImageView have one) from 0 to 360, linearly: once (the favourites button's turn, 2 s) or until
// stopped (loops = -1, the loading image). The target stays in place, and its rotation is 0 again
// after the end or Stop().
class SpinAnimation : public QObject {
  Q_OBJECT

 public:
  SpinAnimation(QObject* target, int durationMs = 2000, int loops = 1, QObject* parent = nullptr);
  ~SpinAnimation() override;

  // Starts from 0 (again, when running).
  void Start();
  void Stop();
  bool IsRunning() const;

 signals:
  void Finished();

 private:
  QPointer<QObject> target_;
  QVariantAnimation* animation_;
};

}  // namespace lumitune::ui
