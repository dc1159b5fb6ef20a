/*
 * Shows a modal-looking box centred over a dimmed window and reports which button closed it. Show
 * finds a window, builds the widgets and fades them in; ButtonPressed calls the listener and then
 * the dismissal, which fades out, emits Closed and schedules deletion. SetShown is the one place
 * that applies the fade to box and backdrop, and it needs the box to be built already. closing_
 * lets just one answer through, and box_ being set marks an alert that has been shown.
 */
#include "platform/ui/AlertView.h"

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/PanelButton.h"
#include "platform/ui/Theme.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace lumitune::ui {

namespace {

constexpr int kBoxWidth = 270;
constexpr int kFadeInMs = 200;
constexpr int kFadeOutMs = 150;
constexpr int kIndicatorRoom = 64;

// Texts from the service side may carry CR LF; a label wants plain line breaks, and no empty last line.
QString DisplayText(QString text) {
  // Pairs must go first, or each CR LF would turn into two line breaks. "a\r\nb\r" ends up as
  // "a\nb".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

// Prefers the anchor's window, then the active one, then the first visible top-level widget that
// is not a menu, as a menu would soon vanish with the alert in it. Null means there is nowhere to
// show it, and Show then does nothing.
QWidget* PickWindow(QWidget* anchor) {
  if (anchor) return anchor->window();
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && !w->inherits("QMenu")) return w;
  }
  return nullptr;
}

class AlertBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(52, 70, 96));
    fill.setColorAt(1, QColor(30, 41, 57));
    painter.fillPath(path, fill);
    painter.setPen(QPen(QColor(255, 255, 255, 70), 1));
    painter.drawPath(path);
  }
};

}  // namespace

// The cancel button comes first here, at index 0, and the others follow from 1; without one the
// others start at 0.
AlertView::AlertView(const QString& title, const QString& message, Listener listener, const QString& cancelButton,
                     const QStringList& otherButtons)
    : title_(title), message_(message), listener_(std::move(listener)) {
  if (!cancelButton.isEmpty()) {
    buttons_.append(cancelButton);
    hasCancel_ = true;
  }
  buttons_.append(otherButtons);
  // Closing the widget must not delete it, as the end of the dismissal does that itself.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFocusPolicy(Qt::StrongFocus);
  hide();
}

AlertView::~AlertView() = default;

int AlertView::NumberOfButtons() const { return buttons_.size(); }

QString AlertView::ButtonTitle(int index) const {
  return index >= 0 && index < buttons_.size() ? buttons_[index] : QString();
}

int AlertView::CancelButtonIndex() const { return hasCancel_ ? 0 : -1; }

QWidget* AlertView::Box() const { return box_; }

QPushButton* AlertView::Button(int index) const {
  return index >= 0 && index < buttonWidgets_.size() ? buttonWidgets_[index] : nullptr;
}

// Must be called before Show: Build reads the flag once, and creates the spinner only then.
void AlertView::SetShowsActivityIndicator(bool shows) { showsIndicator_ = shows; }

void AlertView::Build() {
  box_ = new AlertBox(this);
  auto* layout = new QVBoxLayout(box_);
  layout->setContentsMargins(16, 18, 16, 14);
  layout->setSpacing(8);
  const QString titleText = DisplayText(title_);
  const QString messageText = DisplayText(message_);
  if (!titleText.isEmpty()) {
    auto* label = new QLabel(titleText, box_);
    label->setObjectName(QStringLiteral("AlertTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::Font(17, true));
    label->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(label);
  }
  if (!messageText.isEmpty()) {
    auto* label = new QLabel(messageText, box_);
    label->setObjectName(QStringLiteral("AlertMessage"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::Font(14));
    label->setStyleSheet(QStringLiteral("color: rgb(225, 232, 240);"));
    layout->addWidget(label);
  }
  // The spinner is not part of the layout. This gap only keeps height free for it, and LayoutBox
  // places it by hand.
  if (showsIndicator_) layout->addSpacing(kIndicatorRoom - 8);

  if (!buttons_.isEmpty()) {
    layout->addSpacing(6);
    // Two buttons sit side by side, as on the phone; more than two stack.
    QBoxLayout* row = buttons_.size() == 2 ? static_cast<QBoxLayout*>(new QHBoxLayout)
                                           : static_cast<QBoxLayout*>(new QVBoxLayout);
    row->setSpacing(8);
    for (int i = 0; i < buttons_.size(); ++i) {
      auto* button = new PanelButton(buttons_[i], PanelButton::AlertButton, box_);
      connect(button, &QPushButton::clicked, this, [this, i] { ButtonPressed(i); });
      row->addWidget(button);
      buttonWidgets_.append(button);
    }
    layout->addLayout(row);
  }
  if (showsIndicator_) {
    indicator_ = new ActivityIndicator(ActivityIndicator::WhiteLarge, box_);
    // Stacks the spinner beneath the labels and buttons, so it cannot cover them or their text.
    indicator_->lower();
    // Also makes it visible, since an indicator is created hidden.
    indicator_->StartAnimating();
  }
}

void AlertView::SetShown(qreal shown) {
  shown_ = shown;
  // The box fades through an opacity effect, dropped once fully shown: it costs a pass per frame.
  if (shown_ >= 1.0) {
    // Passing null deletes the installed effect, so the fade-out makes a new one on its first step
    // below 1.
    box_->setGraphicsEffect(nullptr);
  } else {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(box_->graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(box_);
      box_->setGraphicsEffect(effect);
    }
    effect->setOpacity(shown_);
  }
  update();
}

// Sizes and centres the box. The width is 270 where it fits: a window 200 wide gives 170, and one
// 100 wide still gives the minimum of 120. The height follows the wrapped text, but is at least
// 60, or 64 + 36 = 100 with the spinner.
void AlertView::LayoutBox() {
  if (!box_) return;
  const int width = std::min(kBoxWidth, std::max(120, this->width() - 30));
  QLayout* layout = box_->layout();
  int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
  height = std::max(height, showsIndicator_ ? kIndicatorRoom + 36 : 60);
  box_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
  if (indicator_) {
    const QSize size = indicator_->sizeHint();
    // The spinner's centre lies 40 above the box's bottom edge. In a box of 270 x 100 a spinner of
    // 37 x 37 gets x = 135 - 18 = 117 and y = 100 - 40 - 18 = 42.
    indicator_->setGeometry(width / 2 - size.width() / 2, height - 40 - size.height() / 2, size.width(), size.height());
  }
}

void AlertView::Show(QWidget* anchor) {
  if (box_) return;  // shown already
  QWidget* window = PickWindow(anchor);
  if (!window) return;
  setParent(window);
  Build();
  // Needs the box from Build, and comes before show() so that the first frame is transparent.
  SetShown(0);
  window->installEventFilter(this);
  setGeometry(window->rect());
  LayoutBox();
  show();
  raise();
  setFocus();
  fade_ = new QVariantAnimation(this);
  fade_->setDuration(kFadeInMs);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  fade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { SetShown(v.toReal()); });
  fade_->start();
}

// The listener may delete the alert, so the QPointer is checked before any member is touched
// again. A dismissal requested from inside the listener is ignored because closing_ is set; the
// one below then closes the alert with the pressed index.
void AlertView::ButtonPressed(int index) {
  if (closing_) return;
  closing_ = true;  // one answer per alert, even when the listener spins an event loop
  QPointer<AlertView> alive(this);
  if (listener_) listener_(index);
  if (alive) {
    closing_ = false;
    DismissWithClickedButtonIndex(index, true);
  }
}

// Closes the alert without calling the listener; receivers of Closed still get the index. Without
// an animation, or when the alert is not visible, Closed is emitted before this returns.
void AlertView::DismissWithClickedButtonIndex(int index, bool animated) {
  if (closing_) return;
  closing_ = true;
  // This stops the mouse only; key presses during the fade are held off by closing_ in
  // ButtonPressed.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto finish = [this, index] {
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    hide();
    emit Closed(index);
    deleteLater();
  };
  if (!animated || !box_ || !isVisible()) {
    if (fade_) fade_->stop();
    finish();
    return;
  }
  if (fade_) fade_->stop();
  auto* out = new QVariantAnimation(this);
  out->setDuration(kFadeOutMs);
  // Starts from the current opacity, so an alert closed during its fade-in does not flash up to
  // full first.
  out->setStartValue(shown_);
  out->setEndValue(0.0);
  connect(out, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { SetShown(v.toReal()); });
  connect(out, &QVariantAnimation::finished, this, finish);
  out->start();
}

// Passes 0 with a cancel button and -1 without one.
void AlertView::Dismiss() { DismissWithClickedButtonIndex(CancelButtonIndex(), true); }

void AlertView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The backdrop darkens along with the box: at shown_ 0.5 its alpha is 60 of 255.
  painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(120 * shown_)));
}

// Follows the window's size and centres the box again, without consuming the event.
bool AlertView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    LayoutBox();
  }
  return QWidget::eventFilter(watched, event);
}

void AlertView::keyPressEvent(QKeyEvent* event) {
  // Without a cancel button these keys do not close the alert and go on to the base class.
  if ((event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) && hasCancel_) {
    ButtonPressed(CancelButtonIndex());
    return;
  }
  // Return answers only when there is a single button, so there is no doubt which one is meant.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && buttons_.size() == 1) {
    ButtonPressed(0);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace lumitune::ui
