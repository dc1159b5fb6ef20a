/*
 * Shows a list in which one row can carry a check mark, and passes the user's choice on.
 * SetListData fills the table and stores each row's marked state as item data under kMarkedRole;
 * the row delegate and IsRowMarked read it from there, not from m_SelectedIndex. A click, Esc, the
 * back key or BackButtonPressed ends in a call on delegate_, if one is set. The mark does not
 * follow a click: it stays where it was until SetListData runs again.
 */
#include "screens/ChannellistsViewController.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/DisplayText.h"
#include "platform/ui/Images.h"

namespace lumitune {
namespace {

constexpr int kMarkedRole = Qt::UserRole + 1;
const QColor kDarkGrey(0x2b, 0x2e, 0x33);
const QColor kSeparatorGrey(0x55, 0x5a, 0x61);
const QColor kLightGrey(0xb4, 0xb8, 0xbe);
const QColor kSelectionGrey(0x44, 0x48, 0x4f);

// One row: the list icon at the left, the name, and a check mark for the current channel. Colours are
// chosen as each row is drawn, from its marked state, so a reused row never keeps another's look.
class ChannelRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {320, 44}; }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool marked = index.data(kMarkedRole).toBool();
    const bool pressed = option.state & QStyle::State_Selected;
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Pressed and marked rows share this background, but the white text and the check mark go by
    // the marked state alone, so a press does not make a row look current.
    p->fillRect(r, (marked || pressed) ? kSelectionGrey : kDarkGrey);
    const QPixmap icon = ui::LoadPixmap(QStringLiteral("list_icon.png"));
    const int iconSize = 28;
    // Centred on the row: in a 44-pixel row starting at 0, center().y() is 21, so the icon covers
    // 7 to 34. Across, it ends at 38, 10 pixels before the text.
    if (!icon.isNull()) p->drawPixmap(QRect(r.left() + 10, r.center().y() - iconSize / 2, iconSize, iconSize), icon);
    QFont f = option.font;
    f.setPixelSize(17);
    p->setFont(f);
    p->setPen(marked ? Qt::white : kLightGrey);
    // In a 320-pixel row the name gets 320 - 48 - 44 = 228 pixels and stops short of the check
    // mark, which spans about 288 to 302. Unmarked rows keep the same margin.
    const QRect textRect = r.adjusted(48, 0, -44, 0);
    p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                p->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRect.width()));
    if (marked) {
      // The accessory check mark.
      QPen pen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p->setPen(pen);
      const QPointF c(r.right() - 24, r.center().y());
      QPainterPath path;
      path.moveTo(c + QPointF(-7, 0));
      path.lineTo(c + QPointF(-2, 5));
      path.lineTo(c + QPointF(7, -6));
      p->drawPath(path);
    }
    // The pen is set anew because a marked row leaves the white one behind. bottom() is the row's
    // own last pixel line, so the next row's fill does not cover the separator.
    p->setPen(QPen(kSeparatorGrey, 1));
    p->drawLine(r.left() + 48, r.bottom(), r.right(), r.bottom());
    p->restore();
  }
};

}  // namespace

ChannellistsViewController::ChannellistsViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ChannellistsViewController"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  table_ = new QListWidget(this);
  table_->setObjectName(QStringLiteral("tableView"));
  table_->setAccessibleName(NavigationTitle());
  // A view does not take ownership of its item delegate; the table as parent deletes it.
  table_->setItemDelegate(new ChannelRowDelegate(table_));
  table_->setFrameShape(QFrame::NoFrame);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setStyleSheet(QStringLiteral("QListWidget { background: #2b2e33; border: none; }"));
  layout->addWidget(table_);
  connect(table_, &QListWidget::itemClicked, this, &ChannellistsViewController::RowTapped);
}

ChannellistsViewController::~ChannellistsViewController() { delegate_ = nullptr; }

QString ChannellistsViewController::NavigationTitle() { return tr("选择频道"); }
QString ChannellistsViewController::BackButtonText() { return tr("返回"); }

void ChannellistsViewController::SetListData(const QStringList& names, std::int32_t selectedIndex) {
  _data = names;
  m_SelectedIndex = selectedIndex;
  table_->clear();
  for (int row = 0; row < _data.size(); ++row) {
    // Giving the table as parent appends the item, so a table row number is also an index into
    // _data. DisplayText affects the shown text only; data() returns the names as given.
    auto* item = new QListWidgetItem(DisplayText(_data[row]), table_);
    item->setData(kMarkedRole, row == m_SelectedIndex);
  }
  if (m_SelectedIndex >= 0 && m_SelectedIndex < _data.size()) table_->scrollToItem(table_->item(m_SelectedIndex));
}

bool ChannellistsViewController::IsRowMarked(int row) const {
  // item() is null for a row outside the list, which then counts as unmarked.
  const QListWidgetItem* item = table_->item(row);
  return item != nullptr && item->data(kMarkedRole).toBool();
}

void ChannellistsViewController::BackButtonPressed() {
  if (delegate_ != nullptr) delegate_->ChannellistViewControllerDidCancel();
}

void ChannellistsViewController::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    event->accept();
    BackButtonPressed();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ChannellistsViewController::RowTapped(QListWidgetItem* item) {
  const int row = table_->row(item);
  // The press highlight fades out before the answer goes to the player, as a deselect animation would.
  QTimer::singleShot(120, table_, [this] { table_->clearSelection(); });
  if (delegate_ != nullptr && row >= 0) delegate_->ChannellistViewControllerDidSelectChannellist(row);
}

}  // namespace lumitune
