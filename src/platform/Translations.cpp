/*
 * Picks between the Chinese source texts and the embedded English catalogue by the locale's first
 * interface language.
 */
#include "platform/Translations.h"

#include "base/Log.h"

#include <QCoreApplication>
#include <QTranslator>

namespace lumitune {

bool IsSourceLanguage(const QLocale& locale) {
  const QStringList languages = locale.uiLanguages();
  // Only the first entry counts: zh-CN before en is Chinese, en before zh-CN is not.
  const QLocale first = languages.isEmpty() ? locale : QLocale(languages.first());
  return first.language() == QLocale::Chinese;
}

bool InstallTranslations(QCoreApplication& app, const QLocale& locale) {
  if (IsSourceLanguage(locale)) return false;
  // One translation for every other language: English.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral(":/i18n/lumitune_en.qm"))) {
    Log("translation not found: lumitune_en");
    // Deleted now, or it would linger as a child of the application.
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace lumitune
