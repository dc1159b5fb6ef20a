// What the core publishes of the playing song onto the widgets, and the pause, skip, favourites and
// volume controls.
#include <QSlider>
#include <cmath>

#include "platform/DecodeImage.h"
#include "platform/DisplayText.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ImageView.h"
#include "player/PlayerViewController.h"
#include "ui_PlayerViewController.h"

namespace lumitune {

// The service's texts are shown as they are, never as markup, and at a bounded length; the tooltip of a
// cut text would otherwise render it as rich text (an <img> there loads any file it names).
void PlayerViewController::SetFittedText(QLabel* label, const QString& text) {
  const QString line = DisplayText(text);
  // The cut is measured with the label's font and contents width at this moment, so a label that
  // is resized or given another font needs its text set again.
  const QString shown = label->fontMetrics().elidedText(line, Qt::ElideRight, label->contentsRect().width());
  label->setTextFormat(Qt::PlainText);
  label->setText(shown);
  // The test is against the raw text, not the line made from it, so the tooltip also appears when
  // DisplayText changed something and nothing was cut.
  label->setToolTip(shown == text ? QString() : PlainToolTip(text));
}

void PlayerViewController::SetButtonImages(ui::ImageButton* button, const QString& normal, const QString& highlighted) {
  button->SetImage(normal, ui::ImageButton::Normal);
  button->SetImage(highlighted, ui::ImageButton::Highlighted);
}

void PlayerViewController::ShowSong() {
  const PlayerState& state = core_->State();
  // A status, while there is one, takes the song text's place; the song text returns once the
  // status is empty and this runs again.
  SetFittedText(ui->SongLabel, state.status.isEmpty() ? state.songText : state.status);
  ui->NoteLabel->setTextFormat(Qt::PlainText);
  ui->NoteLabel->setText(DisplayText(core_->State().sourceText));
}

void PlayerViewController::ShowPhoto() {
  const PlayerState& state = core_->State();
  switch (state.photo) {
    case PhotoContent::Nothing:
      ui->m_PhotoView->Clear();
      reflectionView->Clear();
      break;
    case PhotoContent::Placeholder:
      ui->m_PhotoView->SetImageName(QStringLiteral("noartplaceholder.png"));
      // The reflection is made from the photo widget, so the placeholder has to be set there
      // first.
      reflectionView->SetImage(reflectedImage(ui->m_PhotoView, 21));
      ui->m_PhotoView->show();
      ui->NoteLabel->hide();
      break;
    case PhotoContent::Cover: {
      SetPhoto(DecodeImage(state.cover));
      break;
    }
  }
}

void PlayerViewController::ShowTime() { ui->PlayTimeLabel->setText(core_->State().timeText); }

void PlayerViewController::ShowPaused() {
  const bool paused = core_->State().paused;
  SetButtonImages(ui->PauseButton, paused ? QStringLiteral("app_stop.png") : QStringLiteral("app_play.png"),
                  paused ? QStringLiteral("app_stop2.png") : QStringLiteral("app_play2.png"));
}

void PlayerViewController::ShowChannels() {
  const PlayerState& state = core_->State();
  SetFittedText(ui->ChannelLabel1, state.channelLeft);
  SetFittedText(ui->ChannelLabel2, state.channelName);
  SetFittedText(ui->ChannelLabel3, state.channelRight);
}

void PlayerViewController::ShowFavourite() {
  // Any action other than Remove gets the app_link pair, so a value added to FavouriteAction would
  // too.
  if (core_->State().favourite == FavouriteAction::Remove)
    SetButtonImages(ui->FavButton, QStringLiteral("app_del.png"), QStringLiteral("app_del2.png"));
  else
    SetButtonImages(ui->FavButton, QStringLiteral("app_link.png"), QStringLiteral("app_link2.png"));
}

void PlayerViewController::ShowVolume() {
  QSlider* slider = ui->VolumeSlider;
  // Rounded, not truncated, so that a volume taken from the slider lands on its own position: with
  // a maximum of 100, position 29 gives 0.29, and 0.29 * 100 comes out slightly under 29 in
  // floating point, which a plain cast would turn into 28.
  const int value = static_cast<int>(std::lround(core_->State().volume * slider->maximum()));
  if (slider->value() != value) slider->setValue(value);
}

void PlayerViewController::ShowBusy() {
  if (core_->State().busy)
    loadingIndicator->StartAnimating();
  else
    loadingIndicator->StopAnimating();
}

void PlayerViewController::ShowAlert(const QString& title, const QString& message) {
  (new ui::AlertView(title, message, nullptr, QStringLiteral("确定")))->Show(Host());
}

// The button's images are left alone here; ShowPaused sets them from the core's state.
void PlayerViewController::PauseButtonPressed() { core_->PlayPause(); }

void PlayerViewController::SkipButtonPressed() { core_->PlayNextSong(); }

void PlayerViewController::FavButtonPressed() { core_->FavButtonPressed(); }

void PlayerViewController::VolumeSliderMoved() {
  // Converted before dividing, since integer division would give 0 for every position below the
  // maximum; the maximum must not be 0.
  core_->SetVolume(static_cast<double>(ui->VolumeSlider->value()) / static_cast<double>(ui->VolumeSlider->maximum()));
}

}  // namespace lumitune
