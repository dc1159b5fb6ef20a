#pragma once
#include <QString>
#include <QtGlobal>

namespace lumitune {

// What the desktop's media controls are told about the song on the screen.
struct MprisTrack {
  bool present = false;  // false: no song (an empty list), and the metadata is empty
  quint64 number = 0;    // grows with every song shown, so that each gets an id of its own
  QString title;         // empty when the song has none
  QString artist;
  QString album;         // a station's name while it plays; empty otherwise
  QString artUrl;        // file:// address of the cover once it has arrived, else empty
  qint64 lengthUs = 0;   // 0 until the engine knows the song's length
  bool operator==(const MprisTrack&) const = default;
};

enum class MprisPlaybackStatus { Playing, Paused, Stopped };

// The player as the D-Bus side sees it: what a media key, a sound menu or a script may ask of it and
// what its properties read. Every call comes on the main thread.
class MprisControl {
 public:
  virtual ~MprisControl() = default;

  virtual void Raise() = 0;
  virtual void Quit() = 0;

  virtual void PlayPause() = 0;
  virtual void Play() = 0;   // resumes a paused song; nothing otherwise
  virtual void Pause() = 0;  // pauses a playing song; nothing otherwise
  virtual void Next() = 0;
  virtual void Previous() = 0;

  virtual MprisPlaybackStatus PlaybackStatus() = 0;
  virtual MprisTrack Track() = 0;
  virtual double Volume() = 0;  // 0.0 .. 1.0
  virtual void SetVolume(double volume) = 0;
  virtual qint64 PositionUs() = 0;
};

}  // namespace lumitune
