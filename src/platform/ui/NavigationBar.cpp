/*
 * Paints a gradient bar and places a centred title and an optional button on it. Layout is done by
 * hand in resizeEvent, which SetRightButton also calls, since a new text changes the room left for
 * the title. The click handler is connected once and looks up the stored action at each click, so
 * changing the action needs no reconnecting.
 */
#include "platform/ui/NavigationBar.h"

#include "platform/ui/PanelButton.h"
#include "platform/ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace lumitune::ui {

namespace {
constexpr int kButtonHeight = 30;
constexpr int kButtonMargin = 6;
}  // namespace

NavigationBar::NavigationBar(QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), right_(new PanelButton(QString(), PanelButton::BarButton, this)) {
  title_->setObjectName(QStringLiteral("NavigationTitle"));
  title_->setAlignment(Qt::AlignCenter);
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(Theme::Font(18, true));
  title_->setStyleSheet(QStringLiteral("color: white;"));
  right_->setObjectName(QStringLiteral("NavigationRightButton"));
  right_->hide();
  connect(right_, &QPushButton::clicked, this, [this] {
    // A copy: the action may set the bar's next action while it runs.
    const std::function<void()> action = pressed_;
    if (action) action();
  });
  resize(sizeHint());
}

void NavigationBar::SetTitle(const QString& title) { title_->setText(title); }

QString NavigationBar::Title() const { return title_->text(); }

void NavigationBar::SetRightButton(const QString& text, std::function<void()> pressed) {
  // The action is replaced even when an empty text hides the button.
  pressed_ = std::move(pressed);
  right_->setText(text);
  right_->setVisible(!text.isEmpty());
  // The event is not read there, so null will do.
  resizeEvent(nullptr);
}

QString NavigationBar::RightButtonText() const { return right_->isHidden() ? QString() : right_->text(); }

QSize NavigationBar::sizeHint() const { return QSize(320, kHeight); }

void NavigationBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient fill(0, 0, 0, height());
  fill.setColorAt(0, QColor(72, 92, 120));
  fill.setColorAt(0.5, QColor(50, 66, 89));
  fill.setColorAt(1, QColor(38, 51, 70));
  painter.fillRect(rect(), fill);
  painter.setPen(QColor(255, 255, 255, 50));
  painter.drawLine(0, 0, width(), 0);
  painter.setPen(QColor(0, 0, 0, 160));
  painter.drawLine(0, height() - 1, width(), height() - 1);
}

void NavigationBar::resizeEvent(QResizeEvent*) {
  int reserved = 0;
  // isHidden() tells whether the button itself was hidden, so the layout is also right before the
  // bar is on screen.
  if (!right_->isHidden()) {
    const int w = std::max(50, right_->sizeHint().width());
    right_->setGeometry(width() - kButtonMargin - w, (height() - kButtonHeight) / 2, w, kButtonHeight);
    // On a bar 320 wide with a 50-wide button, the button starts at 264, 62 is reserved on both
    // sides and the title gets 196, ending 6 before the button.
    reserved = w + kButtonMargin * 2;
  }
  // The title stays centred on the bar, clear of the button on either side.
  title_->setGeometry(reserved, 0, std::max(0, width() - 2 * reserved), height());
}

}  // namespace lumitune::ui
