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
#include "platform/ui/PlayerTexts.h"
#include "player/PlayerViewController.h"
#include "ui_PlayerViewController.h"

namespace lumitune {

namespace {

// The core's own texts come in the source language and are shown in the user's; whatever has no
// translation (a time, a title the service sent) is shown as it is.
QString Shown(const QString& text) { return ui::PlayerText(text.toUtf8().constData()); }

// "歌曲来自" and the song's address: only the words are the program's.
QString ShownSource(const QString& text) {
  const QString words = QStringLiteral("歌曲来自");
  if (!text.startsWith(words)) return text;
  return ui::PlayerText("歌曲来自") + text.mid(words.size());
}

// A screen reader hears the whole text, not the ellipsis the label may show.
void SetSpokenName(QWidget* widget, const QString& name) {
  if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

}  // namespace


// The service's texts are shown as they are, never as markup, and at a bounded length; the tooltip of a
// cut text would otherwise render it as rich text (an <img> there loads any file it names).
void PlayerViewController::SetFittedText(QLabel* label, const QString& text) {
  const QString line = DisplayText(text);
  const QString shown = label->fontMetrics().elidedText(line, Qt::ElideRight, label->contentsRect().width());
  label->setTextFormat(Qt::PlainText);
  label->setText(shown);
  label->setToolTip(shown == text ? QString() : PlainToolTip(text));
}

void PlayerViewController::SetButtonImages(ui::ImageButton* button, const QString& normal, const QString& highlighted) {
  button->SetImage(normal, ui::ImageButton::Normal);
  button->SetImage(highlighted, ui::ImageButton::Highlighted);
}

void PlayerViewController::ShowSong() {
  const PlayerState& state = core_->State();
  // A title is the service's and never translated, even when it happens to read like one of our texts.
  const QString text = !state.status.isEmpty()              ? Shown(state.status)
                       : state.songText == QStringLiteral("没有歌曲") ? ui::PlayerText("没有歌曲")
                                                                       : state.songText;
  SetFittedText(ui->SongLabel, text);
  ui->NoteLabel->setTextFormat(Qt::PlainText);
  ui->NoteLabel->setText(DisplayText(ShownSource(state.sourceText)));
  // The song changes without the user touching anything: a new name is told to a screen reader (Qt
  // sends the name's change), the whole title rather than the ellipsis the label may show.
  SetSpokenName(ui->SongLabel, text);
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
      reflectionView->SetImage(reflectedImage(ui->m_PhotoView, static_cast<unsigned>(m_Layout.ReflectionHeight())));
      ui->m_PhotoView->show();
      ui->NoteLabel->hide();
      break;
    case PhotoContent::Cover: {
      SetPhoto(DecodeImage(state.cover));
      break;
    }
  }
}

void PlayerViewController::ShowTime() {
  // The sleep timer's part follows the song's time after two spaces: "定时 14:59" or "播完这首".
  const QString text = core_->State().timeText;
  const qsizetype gap = text.indexOf(QStringLiteral("  "));
  if (gap < 0) {
    ui->PlayTimeLabel->setText(Shown(text));
    return;
  }
  QString timer = text.mid(gap + 2);
  const QString word = QStringLiteral("定时 ");
  timer = timer.startsWith(word) ? ui::PlayerText("定时") + QLatin1Char(' ') + timer.mid(word.size()) : Shown(timer);
  ui->PlayTimeLabel->setText(Shown(text.left(gap)) + QStringLiteral("  ") + timer);
}

void PlayerViewController::ShowPaused() {
  const bool paused = core_->State().paused;
  SetButtonImages(ui->PauseButton, paused ? QStringLiteral("app_stop.png") : QStringLiteral("app_play.png"),
                  paused ? QStringLiteral("app_stop2.png") : QStringLiteral("app_play2.png"));
  // Named for what a press does.
  SetSpokenName(ui->PauseButton, paused ? ui::PlayerText("播放") : ui::PlayerText("暂停"));
}

void PlayerViewController::ShowChannels() {
  const PlayerState& state = core_->State();
  SetFittedText(ui->ChannelLabel1, state.channelLeft);
  SetFittedText(ui->ChannelLabel2, state.channelName);
  SetFittedText(ui->ChannelLabel3, state.channelRight);
  SetSpokenName(ui->ChannelLabel1, state.channelLeft);
  SetSpokenName(ui->ChannelLabel2, state.channelName);
  SetSpokenName(ui->ChannelLabel3, state.channelRight);
}

void PlayerViewController::ShowFavourite() {
  if (core_->State().favourite == FavouriteAction::Remove) {
    SetButtonImages(ui->FavButton, QStringLiteral("app_del.png"), QStringLiteral("app_del2.png"));
    SetSpokenName(ui->FavButton, ui::PlayerText("取消收藏"));
  } else {
    SetButtonImages(ui->FavButton, QStringLiteral("app_link.png"), QStringLiteral("app_link2.png"));
    SetSpokenName(ui->FavButton, ui::PlayerText("收藏"));
  }
}

void PlayerViewController::ShowVolume() {
  QSlider* slider = ui->VolumeSlider;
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
  (new ui::AlertView(Shown(title), Shown(message), nullptr, ui::PlayerText("确定")))->Show(Host());
}

void PlayerViewController::PauseButtonPressed() { core_->PlayPause(); }

void PlayerViewController::SkipButtonPressed() { core_->PlayNextSong(); }

void PlayerViewController::FavButtonPressed() { core_->FavButtonPressed(); }

void PlayerViewController::VolumeSliderMoved() {
  core_->SetVolume(static_cast<double>(ui->VolumeSlider->value()) / static_cast<double>(ui->VolumeSlider->maximum()));
}

}  // namespace lumitune
