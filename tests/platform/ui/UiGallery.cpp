// ui_gallery [scene]: the player's form on the phone window with one piece of the UI layer in front,
// to look at by hand (under Xvfb, say). Scenes: player, layout [W H] (the layout for any size), note, alert, alerts, pop, sheet, chooser, flip,
// curl, busy. flip and curl run slowly so a screenshot catches them halfway.
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/FlipTransition.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Images.h"
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PageCurlTransition.h"
#include "platform/ui/PhoneWindow.h"
#include "platform/ui/PlayerLayout.h"
#include "platform/ui/Reflection.h"
#include "platform/ui/SpinAnimation.h"
#include "platform/ui/StatusStrip.h"
#include "platform/ui/Theme.h"
#include "ui_PlayerViewController.h"

#include <QApplication>
#include <QListWidget>
#include <QTimer>

using namespace lumitune::ui;

namespace {

// Shows the player's form with fixed sample texts and opens one chosen piece of the UI layer over
// it. The first argument names the scene; with none, or with an unknown name, the plain form
// stays. The layout scene is set up before the window is shown, through an event filter on the
// form, while the others are opened by a timer shortly afterwards. The list built here is the
// content of the chooser scene, with its second row selected.
QWidget* ChannelList() {
  auto* list = new QListWidget;
  list->setIconSize(QSize(24, 24));
  list->setFont(Theme::Font(17));
  list->setStyleSheet(QStringLiteral(
      "QListWidget { background: rgb(48, 52, 58); border: none; }"
      "QListWidget::item { color: rgb(190, 190, 190); border-bottom: 1px solid rgb(110, 110, 110); padding: 8px; }"
      "QListWidget::item:selected { color: white; background: rgb(48, 52, 58); }"));
  const QStringList names = {QStringLiteral("华语流行"), QStringLiteral("音乐盒"), QStringLiteral("经典老歌"),
                             QStringLiteral("轻音乐"), QStringLiteral("摇滚")};
  // The list takes ownership of each item added to it, so none is deleted here.
  for (const QString& name : names) list->addItem(new QListWidgetItem(QIcon(LoadPixmap("list_icon.png")), name));
  list->setCurrentRow(1);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Applied before the first widget is created, so the whole form is built under the theme.
  Theme::Apply(app);
  const QString scene = argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("player");

  PhoneWindow window;
  window.move(0, 0);
  auto* view = new QWidget;
  // Holds only pointers; the widgets themselves are children of the view. It must outlive the
  // event loop because the timer's lambda uses it by reference.
  Ui::PlayerViewController ui;
  ui.setupUi(view);
  window.SetRootView(view);
  ui.ChannelLabel1->setText(QStringLiteral("华语流行"));
  ui.ChannelLabel2->setText(QStringLiteral("音乐盒"));
  ui.ChannelLabel3->setText(QStringLiteral("经典老歌"));
  ui.SongLabel->setText(QStringLiteral("月亮代表我的心 - 邓丽君"));
  ui.PlayTimeLabel->setText(QStringLiteral(" 1:05 / 4:10"));
  ui.NoteLabel->setText(QStringLiteral("歌曲来自 127.0.0.1 的演示曲库"));
  ui.FavButton->SetImage(QStringLiteral("app_del.png"), ImageButton::Normal);
  ui.FavButton->SetImage(QStringLiteral("app_del2.png"), ImageButton::Highlighted);

  // The reflection as start-up makes it: under the photo band, 0.14 of its height, at 0.9 opacity.
  const QRect singer = ui.m_SingerView->geometry();
  const float h = 0.14f * singer.height();
  auto* reflection = new ImageView(view);
  // The strip starts one point below the photo: with the band at y 95 and a photo 150 high, at 95
  // + 150 + 1 = 246. Sums are made in float and cut to whole points, so a height of 150 gives 21
  // rows.
  reflection->setGeometry(singer.x(), static_cast<int>(singer.y() + ui.m_PhotoView->height() + 1.0f), singer.width(),
                          static_cast<int>(h));
  // A picture taken once from the photo view. It does not follow later changes, which is why the
  // layout scene makes it anew on resize.
  reflection->SetImage(ReflectedImage(*ui.m_PhotoView, static_cast<unsigned>(0.14f * ui.m_PhotoView->height())));
  reflection->SetAlpha(0.9);
  if (scene == QLatin1String("layout")) {
    // The player's layout for the window's size, applied on every resize (`ui_gallery layout`, then
    // resize or maximise the window).
    reflection->setObjectName(QStringLiteral("reflectionView"));
    // Needs no Q_OBJECT, as it only overrides a virtual method and has no signals or slots of its
    // own.
    struct Relayout : QObject {
      using QObject::QObject;
      bool eventFilter(QObject* watched, QEvent* event) override {
        // The cast holds because the filter is installed on the form's view alone, which is a
        // widget.
        auto* v = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Resize) {
          const PlayerLayout layout = PlayerLayout::For(v->size());
          // The layout goes first: the photo view needs its new size before it is drawn into the
          // reflection, or the strip would show the old one.
          layout.ApplyTo(v);
          if (auto* r = v->findChild<ImageView*>(QStringLiteral("reflectionView"))) {
            r->SetImage(ReflectedImage(*v->findChild<QWidget*>(QStringLiteral("m_PhotoView")),
                                       static_cast<unsigned>(layout.ReflectionHeight())));
          }
        }
        // Returning false passes the event on, so the view still handles its own resize.
        return false;
      }
    };
    // The view owns the filter and deletes it with itself. Installing it before the resize and
    // show below lets it catch the first size too.
    view->installEventFilter(new Relayout(view));
    // Both numbers are needed: with only a width given, the window keeps its default size.
    if (argc > 3) window.resize(QString::fromUtf8(argv[2]).toInt(), QString::fromUtf8(argv[3]).toInt());
  }
  window.show();

  // The delay lets the window appear first, so a scene opens over a form that has its size.
  // Capturing by reference works because main stays inside app.exec while the timer fires.
  QTimer::singleShot(300, [&] {
    if (scene == QLatin1String("note")) {
      ui.m_PhotoView->hide();
      ui.NoteLabel->show();
    } else if (scene == QLatin1String("alert")) {
      (new AlertView(QStringLiteral("Lumitune"),
                     QStringLiteral("版本  1.1\r\nLumitune是一款手机音乐在线播放软件，所有歌曲来源于互联网自动搜索，"
                                    "如遇歌曲不能播放请直接点击下一首跳过即可。\r\n"),
                     {}, QStringLiteral("确定")))
          ->Show(&window);
    } else if (scene == QLatin1String("alerts")) {
      (new AlertView(QStringLiteral("没有网络连接可用，无法播放"), QString(), {}, QStringLiteral("确定")))->Show(&window);
      (new AlertView(QStringLiteral("提示"),
                     QStringLiteral("您现在使用的不是WIFI网络，可能会产生较多流量费用,要继续使用吗？"), {},
                     QStringLiteral("是"), {QStringLiteral("否")}))
          ->Show(&window);
    } else if (scene == QLatin1String("pop")) {
      // Has neither title nor button, and nothing in this scene closes it, so it stays up to be
      // looked at.
      auto* pop = new AlertView(QString(), QStringLiteral("已加入音乐盒"), {}, QString());
      pop->SetShowsActivityIndicator(true);
      pop->Show(&window);
    } else if (scene == QLatin1String("sheet")) {
      (new ActionSheet(QString(), {}, QStringLiteral("取消"), QStringLiteral("退出"),
                       {QStringLiteral("关闭非WIFI网络提示"), QStringLiteral("关于Lumitune")}))
          ->ShowInView(view);
    } else if (scene == QLatin1String("chooser")) {
      auto* nav = new NavigationController(ChannelList());
      nav->Bar()->SetTitle(QStringLiteral("选择频道"));
      // The pointer is captured by value, since the local variable is gone long before the button
      // is pressed.
      nav->Bar()->SetRightButton(QStringLiteral("返回"), [nav] { ModalPresentation::Dismiss(nav, true); });
      ModalPresentation::Present(view, nav, true);
    } else if (scene == QLatin1String("flip")) {
      FlipTransition::Run(ui.m_SingerView, [&] {
        ui.m_PhotoView->hide();
        ui.NoteLabel->show();
      }, FlipTransition::FromRight, 8000, Transition::EaseIn());
    } else if (scene == QLatin1String("curl")) {
      auto* page = new QLabel(QStringLiteral("注册"), view);
      page->setAlignment(Qt::AlignCenter);
      page->setFont(Theme::Font(28, true));
      page->setStyleSheet(QStringLiteral("background: rgb(40, 60, 90); color: white;"));
      page->setGeometry(view->rect());
      // Hidden until the curl's change shows it, which gives the transition different pictures
      // before and after. It covers the whole view, so the entire form is curled away.
      page->hide();
      PageCurlTransition::Run(view, [page] { page->show(); }, PageCurlTransition::CurlUp, 6000);
    } else if (scene == QLatin1String("busy")) {
      window.Status()->SetNetworkActivity(1);
      // Only the normal picture is replaced; the highlighted one set earlier stays in place.
      ui.FavButton->SetImage(QStringLiteral("loadingbutton.png"), ImageButton::Normal);
      (new SpinAnimation(ui.FavButton, 1000, -1))->Start();
    }
  });
  return app.exec();
}
