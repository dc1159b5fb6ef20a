/*
 * Collects the button titles into one list at construction, and creates the panel and its widgets
 * only when the sheet is shown. One number, shown_, drives both the panel's position and the
 * backdrop's darkness; the two animations change it and call Place. A button, a tap on the
 * backdrop and the Escape or Back key all go through ButtonPressed, which tells the listener and
 * then starts the dismissal. closing_ guards that path, so that a second press or dismissal is
 * ignored once one is under way.
 */
#include "platform/ui/ActionSheet.h"

#include "platform/ui/PanelButton.h"
#include "platform/ui/Theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace lumitune::ui {

namespace {

constexpr int kSlideMs = 250;

class SheetPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(44, 58, 78));
    fill.setColorAt(1, QColor(22, 30, 42));
    painter.fillRect(rect(), fill);
    painter.setPen(QColor(255, 255, 255, 60));
    painter.drawLine(0, 0, width(), 0);
  }
};

}  // namespace

// Each index is the list's size just before its title is appended. With a destructive button, two
// others and a cancel button they are 0, 1 and 3, the second of the others being 2; a kind that is
// not given keeps its -1.
ActionSheet::ActionSheet(const QString& title, Listener listener, const QString& cancelButton,
                         const QString& destructiveButton, const QStringList& otherButtons)
    : title_(title), listener_(std::move(listener)) {
  if (!destructiveButton.isEmpty()) {
    destructiveIndex_ = buttons_.size();
    buttons_.append(destructiveButton);
  }
  if (!otherButtons.isEmpty()) {
    firstOtherIndex_ = buttons_.size();
    buttons_.append(otherButtons);
  }
  if (!cancelButton.isEmpty()) {
    cancelIndex_ = buttons_.size();
    buttons_.append(cancelButton);
  }
  setFocusPolicy(Qt::StrongFocus);
  hide();
}

ActionSheet::~ActionSheet() = default;

QString ActionSheet::ButtonTitle(int index) const {
  return index >= 0 && index < buttons_.size() ? buttons_[index] : QString();
}

int ActionSheet::CancelButtonIndex() const { return cancelIndex_; }
int ActionSheet::DestructiveButtonIndex() const { return destructiveIndex_; }
int ActionSheet::FirstOtherButtonIndex() const { return firstOtherIndex_; }

QPushButton* ActionSheet::Button(int index) const {
  return index >= 0 && index < buttonWidgets_.size() ? buttonWidgets_[index] : nullptr;
}

void ActionSheet::Build() {
  panel_ = new SheetPanel(this);
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(20, title_.isEmpty() ? 18 : 12, 20, 18);
  layout->setSpacing(10);
  if (!title_.isEmpty()) {
    auto* label = new QLabel(title_, panel_);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::Font(14));
    label->setStyleSheet(QStringLiteral("color: rgb(200, 210, 222);"));
    layout->addWidget(label);
  }
  for (int i = 0; i < buttons_.size(); ++i) {
    // The cancel button stands apart from the choices.
    if (i == cancelIndex_ && i > 0) layout->addSpacing(6);
    const PanelButton::Kind kind = i == destructiveIndex_ ? PanelButton::SheetDestructive
                                   : i == cancelIndex_    ? PanelButton::SheetCancel
                                                          : PanelButton::SheetButton;
    auto* button = new PanelButton(buttons_[i], kind, panel_);
    // The index is captured by value, so each button reports its own place in buttons_.
    connect(button, &QPushButton::clicked, this, [this, i] { ButtonPressed(i); });
    layout->addWidget(button);
    buttonWidgets_.append(button);
  }
}

// Puts the panel's top edge shown_ times its height above the window's bottom. In a window 600
// high, a panel of 200 at shown_ 0.25 starts at 600 - 50 = 550. The height is worked out anew each
// time, since a wrapped title needs more lines in a narrow window.
void ActionSheet::Place() {
  if (!panel_) return;
  // A layout whose items have no height-for-width (no title, only buttons) answers -1 to that
  // question: then its own size hint is the height.
  QLayout* layout = panel_->layout();
  const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width()) : layout->totalSizeHint().height();
  const int y = this->height() - static_cast<int>(std::lround(shown_ * height));
  panel_->setGeometry(0, y, width(), height);
  update();
}

void ActionSheet::ShowInView(QWidget* view) {
  // panel_ is set by the first showing, so a second call does nothing.
  if (panel_ || !view) return;
  QWidget* window = view->window();
  setParent(window);
  Build();
  window->installEventFilter(this);
  setGeometry(window->rect());
  // shown_ is still 0, so the panel starts just below the window's edge and does not flash at its
  // final place.
  Place();
  show();
  raise();
  setFocus();
  slide_ = new QVariantAnimation(this);
  slide_->setDuration(kSlideMs);
  slide_->setStartValue(0.0);
  slide_->setEndValue(1.0);
  slide_->setEasingCurve(QEasingCurve::OutCubic);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.toReal();
    Place();
  });
  slide_->start();
}

// Sets closing_ while the listener runs, so a press or a dismissal made from inside it is ignored.
// The listener may also delete the sheet, hence the QPointer. The flag has to be cleared again
// before the dismissal, which would otherwise return at once.
void ActionSheet::ButtonPressed(int index) {
  if (closing_) return;
  closing_ = true;
  QPointer<ActionSheet> alive(this);
  if (listener_.clicked) listener_.clicked(index);
  if (alive) {
    closing_ = false;
    DismissWithClickedButtonIndex(index, true);
  }
}

void ActionSheet::DismissWithClickedButtonIndex(int index, bool animated) {
  if (closing_) return;
  closing_ = true;
  // Covers the panel's buttons too, so clicks during the slide no longer reach the sheet.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto finish = [this, index] {
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    hide();
    // Copied to a local first, so the callback stays valid even if it destroys the sheet and
    // listener_ with it.
    auto dismissed = listener_.dismissed;
    deleteLater();
    if (dismissed) dismissed(index);
  };
  // Otherwise the upward slide would go on writing shown_ against the downward one.
  if (slide_) slide_->stop();
  // Without an animation, or when the sheet is not on screen, `dismissed` is called before this
  // method returns.
  if (!animated || !panel_ || !isVisible()) {
    finish();
    return;
  }
  auto* down = new QVariantAnimation(this);
  down->setDuration(kSlideMs);
  // Starts from the current position: a sheet closed when only 0.4 up slides down from there,
  // without a jump.
  down->setStartValue(shown_);
  down->setEndValue(0.0);
  down->setEasingCurve(QEasingCurve::InCubic);
  connect(down, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.toReal();
    Place();
  });
  connect(down, &QVariantAnimation::finished, this, finish);
  down->start();
}

void ActionSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(110 * shown_)));
}

void ActionSheet::mousePressEvent(QMouseEvent* event) {
  // A tap above the sheet is a cancel, as on a tablet.
  if (panel_ && !panel_->geometry().contains(event->position().toPoint())) {
    // Without a cancel button the index is -1; the listener receives that, and the sheet closes
    // all the same.
    ButtonPressed(cancelIndex_);
    return;
  }
  QWidget::mousePressEvent(event);
}

void ActionSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    ButtonPressed(cancelIndex_);
    return;
  }
  QWidget::keyPressEvent(event);
}

// Keeps the sheet as large as its window. The event is only observed, and still reaches the
// window.
bool ActionSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    Place();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace lumitune::ui
