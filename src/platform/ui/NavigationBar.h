#pragma once
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace lumitune::ui {

// The 44-point bar on top of a presented screen: a centred title and an optional text button on the right.
class NavigationBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;

  explicit NavigationBar(QWidget* parent = nullptr);

  void SetTitle(const QString& title);
  QString Title() const;
  // A plain text button at the right; `pressed` runs on its click. An empty text removes the button.
  void SetRightButton(const QString& text, std::function<void()> pressed);
  QString RightButtonText() const;
  // What the right button does now (empty when it has no action).
  std::function<void()> RightButtonAction() const { return pressed_; }
  QPushButton* RightButton() const { return right_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* title_;
  QPushButton* right_;
  std::function<void()> pressed_;
};

}  // namespace lumitune::ui
