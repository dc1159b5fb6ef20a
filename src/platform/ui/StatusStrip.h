#pragma once
#include <QString>
#include <QWidget>

class QTimer;

namespace lumitune::ui {

class ActivityIndicator;

// The 20-point strip along the top of the window: the app name on the left with the network-activity
// mark beside it (spinning while the count of running requests is above 0), the time in the middle.
class StatusStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 20;

  explicit StatusStrip(QWidget* parent = nullptr);

  // The number of requests in flight; the mark shows while it is above 0 (a negative count counts as 0).
  void SetNetworkActivity(int count);
  int NetworkActivity() const { return activity_; }
  bool IsNetworkActivityShown() const;

  void SetText(const QString& text);  // the left-hand text, "Lumitune" by default
  QString Text() const { return text_; }
  QString TimeText() const;           // "HH:mm" as shown

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceMark();
  void ScheduleClock();

  QString text_;
  int activity_ = 0;
  ActivityIndicator* mark_;
  QTimer* clock_;
};

}  // namespace lumitune::ui
