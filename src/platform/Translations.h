#pragma once
#include <QLocale>

class QCoreApplication;

namespace lumitune {

// The program's texts are written in Chinese, its source language, and shown as they are under a
// Chinese locale; under any other locale (English, German, "C", ...) the English translation compiled
// into the program is installed. Texts sent to the service are never translated. Call once, after the
// application object is made and before any window is. Returns whether a translation was installed.
bool InstallTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());

// Whether `locale`'s first user-interface language is Chinese (any script or region).
bool IsSourceLanguage(const QLocale& locale);

}  // namespace lumitune
