/*
 * Tells D-Bus clients who the player is and what it can do. QtDBus exports the adaptor's
 * properties and public slots through its parent object; the properties answer with fixed values,
 * while the two slots reach the player through the service.
 */
#pragma once
#include <QDBusAbstractAdaptor>
#include <QString>
#include <QStringList>

namespace lumitune {

class MprisService;

// org.mpris.MediaPlayer2: who the player is, and raising and quitting it. Lives inside its service.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  explicit MprisRootAdaptor(MprisService* service);

  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Lumitune"); }
  // MPRIS wants the base name of the .desktop file here, without the extension.
  QString DesktopEntry() const { return QStringLiteral("lumitune"); }
  QStringList SupportedUriSchemes() const { return {QStringLiteral("http"), QStringLiteral("https")}; }
  QStringList SupportedMimeTypes() const { return {QStringLiteral("audio/mpeg")}; }

 public slots:
  void Raise();
  void Quit();

 private:
  // Also the QObject parent, which deletes this adaptor, so the adaptor does not own it.
  MprisService* service_;
};

}  // namespace lumitune
