#include "Forms/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace {

std::unique_ptr<QTranslator>& InstalledQtTranslator() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

bool InstallQtTranslations(TLanguage ALang) {
  std::unique_ptr<QTranslator>& installed = InstalledQtTranslator();
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (ALang != langZH) return true;
  auto translator = std::make_unique<QTranslator>();
  // Qt's own folder first, then the one Debian installs them in.
  const QString folders[] = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                             QStringLiteral("/usr/share/qt6/translations")};
  for (const QString& folder : folders)
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
      QCoreApplication::installTranslator(translator.get());
      installed = std::move(translator);
      return true;
    }
  return false;
}
