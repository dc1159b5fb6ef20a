#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QPushButton;
class QVariantAnimation;

namespace lumitune::ui {

// A sheet of buttons that slides up from the bottom of the window over a dimmed backdrop, and down
// again when it closes. Button indices, top to bottom: the destructive button (when given), the other
// buttons in order, the cancel button (when given) last. A tap on the backdrop or Escape counts as the
// cancel button. Lifetime: once shown, the sheet belongs to the window and deletes itself after closing.
class ActionSheet : public QWidget {
  Q_OBJECT

 public:
  struct Listener {
    // A button was tapped: called with its index before the sheet starts to slide down.
    std::function<void(int buttonIndex)> clicked;
    // The sheet has slid away, with the index it was closed with (the one of `clicked`).
    std::function<void(int buttonIndex)> dismissed;
  };

  // An empty title shows no title line.
  ActionSheet(const QString& title, Listener listener, const QString& cancelButton,
              const QString& destructiveButton, const QStringList& otherButtons);
  ~ActionSheet() override;

  // Shows the sheet over the whole window of `view` and slides it up. Returns at once.
  void ShowInView(QWidget* view);
  // Closes it with `index` without a `clicked` call (the platform cancelling the sheet, say);
  // `dismissed` follows once it is gone (slid down when animated).
  void DismissWithClickedButtonIndex(int index, bool animated = true);

  QString Title() const { return title_; }
  int NumberOfButtons() const { return buttons_.size(); }
  QString ButtonTitle(int index) const;  // empty outside the buttons
  int CancelButtonIndex() const;         // -1 without a cancel button
  int DestructiveButtonIndex() const;    // -1 without a destructive button
  int FirstOtherButtonIndex() const;     // -1 without other buttons
  QPushButton* Button(int index) const;
  QWidget* Panel() const { return panel_; }
  bool IsClosing() const { return closing_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void Place();
  void ButtonPressed(int index);

  QString title_;
  Listener listener_;
  QStringList buttons_;
  int cancelIndex_ = -1;
  int destructiveIndex_ = -1;
  int firstOtherIndex_ = -1;
  bool closing_ = false;
  qreal shown_ = 0;  // 0 hidden below the window .. 1 fully up
  QWidget* panel_ = nullptr;
  QList<QPushButton*> buttonWidgets_;
  QVariantAnimation* slide_ = nullptr;
};

}  // namespace lumitune::ui
