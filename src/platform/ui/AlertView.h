#pragma once
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace lumitune::ui {

class ActivityIndicator;

// An alert in the window: title, message and buttons in a box centred over a dimmed window.
// Button indices: the cancel button (when given) is 0, the other buttons follow in order.
// Any number may be open at once, each closed on its own; the newest is on top.
// Lifetime: once shown, the alert belongs to the window and deletes itself after it has closed.
class AlertView : public QWidget {
  Q_OBJECT

 public:
  // Called on the main thread with the index of the pressed button, before the alert closes.
  using Listener = std::function<void(int buttonIndex)>;

  AlertView(const QString& title, const QString& message, Listener listener, const QString& cancelButton,
            const QStringList& otherButtons = {});
  ~AlertView() override;

  // Shows the alert over the window of `anchor` (null: the active window, else the first visible one)
  // and fades it in. Returns at once.
  void Show(QWidget* anchor = nullptr);
  // Closes it as if the button at `index` had been pressed, without calling the listener (the way
  // code closes an alert); fades out when animated. Closed() follows, then the alert is deleted.
  void DismissWithClickedButtonIndex(int index, bool animated = true);
  // DismissWithClickedButtonIndex(CancelButtonIndex(), true).
  void Dismiss();

  QString Title() const { return title_; }
  QString Message() const { return message_; }
  int NumberOfButtons() const;
  QString ButtonTitle(int index) const;  // empty outside 0 .. NumberOfButtons() - 1
  int CancelButtonIndex() const;         // -1 without a cancel button
  // The box holding title, message and buttons (for tests and tooling: where a button is drawn).
  QWidget* Box() const;
  QPushButton* Button(int index) const;
  bool IsClosing() const { return closing_; }

  // A large white indicator spinning near the bottom of the box (its centre 40 points above the
  // box's bottom edge, under every other child), with room made for it. Call before Show().
  void SetShowsActivityIndicator(bool shows);
  ActivityIndicator* Indicator() const { return indicator_; }

 signals:
  // After it has left the screen, just before it is deleted.
  void Closed(int buttonIndex);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build();
  void LayoutBox();
  void ButtonPressed(int index);
  void SetShown(qreal shown);

  QString title_;
  QString message_;
  Listener listener_;
  QStringList buttons_;
  bool hasCancel_ = false;
  bool showsIndicator_ = false;
  bool closing_ = false;
  qreal shown_ = 0;  // 0 .. 1, the fade
  QWidget* box_ = nullptr;
  ActivityIndicator* indicator_ = nullptr;
  QList<QPushButton*> buttonWidgets_;
  QVariantAnimation* fade_ = nullptr;
};

}  // namespace lumitune::ui
