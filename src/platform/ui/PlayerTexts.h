#pragma once
#include <QString>

namespace lumitune::ui {

// The texts the player screen shows (its alerts, menu, labels and status lines), written in the source
// language and shown in the user's (see InstallTranslations): PlayerText("没有歌曲") is "没有歌曲" under a
// Chinese locale and "No songs" under any other. Only for what the screen shows: a text that is also
// sent to the service or compared with its replies (a channel's name, "音乐盒") stays as it is.
QString PlayerText(const char* sourceText);

// The translation context of those texts.
inline constexpr char kPlayerTextContext[] = "Player";

}  // namespace lumitune::ui
