// The channel chooser on its own: which row is marked, and what a tap and the back button report.
#include <QListWidget>

#include "PlayerTestSupport.h"
#include "platform/DisplayText.h"
#include "screens/ChannellistsViewController.h"

namespace lumitune::test {
namespace {

// Gives the channel chooser its lists directly and checks the marked row, the text of the rows and
// the calls its delegate receives. Recorder is that delegate: it keeps the reported indices in
// order and counts the cancels, so a test can compare the whole sequence at the end. It has to be
// set before the taps it is to hear of.
struct Recorder : ChannellistsViewControllerDelegate {
  std::vector<int> selected;
  int cancelled = 0;
  void ChannellistViewControllerDidSelectChannellist(std::int32_t index) override { selected.push_back(index); }
  void ChannellistViewControllerDidCancel() override { ++cancelled; }
};

class Chooser : public PlayerTest {};

TEST_F(Chooser, MarksOnlyTheSelectedRow) {
  const QStringList five = {"音乐盒", "华语", "欧美", "经典", "轻音乐"};
  struct Case {
    QStringList names;
    int selected;
    int marked;  // -1: none
  };
  // Index 5 is one past five rows and -1 stands before them, so neither marks a row. The empty
  // list must stay empty even with index 0 selected.
  for (const Case& c : {Case{five, 1, 1}, Case{five, -1, -1}, Case{five, 5, -1}, Case{{}, 0, -1}}) {
    SCOPED_TRACE(c.selected);
    ChannellistsViewController chooser;
    chooser.SetListData(c.names, c.selected);
    ASSERT_EQ(chooser.tableView()->count(), c.names.size());
    for (int row = 0; row < c.names.size(); ++row) {
      EXPECT_EQ(chooser.IsRowMarked(row), row == c.marked) << row;
      EXPECT_EQ(chooser.tableView()->item(row)->text(), c.names[row]);
    }
  }
  EXPECT_EQ(ChannellistsViewController::NavigationTitle(), QStringLiteral("选择频道"));
  EXPECT_EQ(ChannellistsViewController::BackButtonText(), QStringLiteral("返回"));
}

// A channel's name comes from the service: a row shows it as one line of bounded length.
TEST_F(Chooser, RowsShowServiceNamesAsOneBoundedLine) {
  ChannellistsViewController chooser;
  chooser.SetListData({QStringLiteral("<b>一\n二</b>"), QString(5000, QLatin1Char('x'))}, 0);
  EXPECT_EQ(chooser.tableView()->item(0)->text(), QStringLiteral("<b>一 二</b>"));
  const QString longRow = chooser.tableView()->item(1)->text();
  // The ellipsis counts towards the limit: it is the last of the characters kept from the 5000.
  EXPECT_EQ(longRow.size(), kDisplayTextMaxChars);
  EXPECT_TRUE(longRow.endsWith(QChar(0x2026)));
}

TEST_F(Chooser, ReportsTappedRowsTheMarkedOneTooAndTheBackButton) {
  ChannellistsViewController chooser;
  Recorder recorder;
  chooser.setDelegate(&recorder);
  chooser.SetListData({"A", "B", "C"}, 1);
  chooser.resize(320, 440);
  chooser.show();
  RunFor(0.05);
  // The signal is emitted directly, so positions on the screen play no part. Row 1, already
  // marked, goes first.
  for (int row : {1, 2, 0}) emit chooser.tableView()->itemClicked(chooser.tableView()->item(row));
  EXPECT_EQ(recorder.selected, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(recorder.cancelled, 0);
  chooser.BackButtonPressed();
  EXPECT_EQ(recorder.cancelled, 1);
}

}  // namespace
}  // namespace lumitune::test
