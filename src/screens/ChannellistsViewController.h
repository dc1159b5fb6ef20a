#pragma once
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>

#include "screens/ChannellistsViewControllerDelegate.h"

namespace lumitune {

// The full-screen list of channels the user picks one from. It changes nothing itself: it reports the
// tapped row or the back button to its delegate. Main thread only.
class ChannellistsViewController : public QWidget {
  Q_OBJECT
 public:
  explicit ChannellistsViewController(QWidget* parent = nullptr);
  ~ChannellistsViewController() override;

  // Replaces the rows and the marked row; call before the screen is shown. An index outside the list
  // marks nothing.
  void SetListData(const QStringList& names, std::int32_t selectedIndex);
  void setDelegate(ChannellistsViewControllerDelegate* delegate) { delegate_ = delegate; }

  // The navigation bar's title and right-hand button, and what that button does.
  static QString NavigationTitle();
  static QString BackButtonText();
  void BackButtonPressed();

  const QStringList& data() const { return _data; }
  std::int32_t selectedIndex() const { return m_SelectedIndex; }
  QListWidget* tableView() const { return table_; }
  // Whether a row is drawn as the current channel (check mark, white text).
  bool IsRowMarked(int row) const;

 protected:
  // Esc and the phone's back gesture (Qt::Key_Back) do what 返回 does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void RowTapped(QListWidgetItem* item);

  QStringList _data;
  std::int32_t m_SelectedIndex = 0;
  ChannellistsViewControllerDelegate* delegate_ = nullptr;
  QListWidget* table_ = nullptr;
};

}  // namespace lumitune
