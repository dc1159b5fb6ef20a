#pragma once
#include <QWidget>

class QVariantAnimation;

namespace lumitune::ui {

// A ring of twelve fading spokes that turns while animating. Hidden while stopped unless told otherwise.
class ActivityIndicator : public QWidget {
  Q_OBJECT

 public:
  enum Style {
    WhiteLarge,  // 37 x 37 points, white
    White,       // 20 x 20 points, white
    Gray,        // 20 x 20 points, grey
  };

  explicit ActivityIndicator(Style style = White, QWidget* parent = nullptr);
  ~ActivityIndicator() override;

  void StartAnimating();
  void StopAnimating();
  bool IsAnimating() const;

  void SetHidesWhenStopped(bool hides);
  bool HidesWhenStopped() const { return hidesWhenStopped_; }
  Style IndicatorStyle() const { return style_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Style style_;
  bool hidesWhenStopped_ = true;
  qreal angle_ = 0;
  QVariantAnimation* spin_;
};

}  // namespace lumitune::ui
