#pragma once
#include <QPushButton>

namespace lumitune::ui {

// The text buttons of alerts, sheets and bars, painted by hand so their rounded edges stay clean at
// every device-pixel ratio. Used inside this layer only.
class PanelButton : public QPushButton {
  Q_OBJECT

 public:
  enum Kind {
    AlertButton,        // on an alert's dark box
    SheetButton,        // a light choice on an action sheet
    SheetDestructive,   // the red one
    SheetCancel,        // the dark cancel button, set apart
    BarButton,          // the right-hand button of a navigation bar
  };

  PanelButton(const QString& text, Kind kind, QWidget* parent = nullptr);

  Kind ButtonKind() const { return kind_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Return and Enter press a focused button, as Space does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Kind kind_;
};

}  // namespace lumitune::ui
