// Effects: the photo turning over to its source text, the reflection under the photo, the spinning
// favourites button and the short-lived pop-up message.
#include <QPointer>
#include <QTimer>

#include "base/Log.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/FlipTransition.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Reflection.h"
#include "platform/ui/SpinAnimation.h"
#include "player/PlayerViewController.h"
#include "ui_PlayerViewController.h"

namespace lumitune {

void PlayerViewController::TurnPhoto() {
  // A turn while one runs starts anew: the flip finishes the running one first.
  ui::FlipTransition::Run(
      ui->m_SingerView,
      [this] {
        const bool showPhoto = ui->m_PhotoView->isHidden();
        ui->m_PhotoView->setVisible(showPhoto);
        ui->NoteLabel->setVisible(!showPhoto);
      },
      ui::FlipTransition::FromRight, 1250, ui::Transition::EaseIn());
}

QImage PlayerViewController::reflectedImage(QWidget* view, unsigned height) {
  return ui::ReflectedImage(*view, height);
}

void PlayerViewController::SetPhoto(const QImage& image) {
  ui->m_PhotoView->SetImage(image);
  reflectionView->SetImage(reflectedImage(ui->m_PhotoView, static_cast<unsigned>(m_Layout.ReflectionHeight())));
}

void PlayerViewController::spinButton() {
  auto* spin = new ui::SpinAnimation(ui->FavButton, 2000, 1, this);
  connect(spin, &ui::SpinAnimation::Finished, spin, &QObject::deleteLater);
  spin->Start();
}

void PlayerViewController::ShowPopMsg(const QString& message) {
  auto* alert = new ui::AlertView(QString(), message, nullptr, QString());
  alert->SetShowsActivityIndicator(true);
  alert->Show(Host());
  QPointer<ui::AlertView> target(alert);
  QTimer::singleShot(1500, this, [target] {
    Log("release timer");
    Log("testing ");
    if (target) target->DismissWithClickedButtonIndex(0, true);
  });
  Log("release alert");
}

}  // namespace lumitune
