#include "Forms/QtTranslations.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QTreeView>

#include <algorithm>
#include <memory>

#include "Core/FileSizeText.h"
#include "Forms/FormUtils.h"

namespace {

// Qt asks for a folder's type ("Folder") under QAbstractFileIconProvider, while the
// translations it ships hold the word under QFileDialog only: asked there too.
class TFileTypeTexts : public QTranslator {
 public:
  explicit TFileTypeTexts(const QTranslator& AQt) : FQt(AQt) {}
  QString translate(const char* AContext, const char* ASource, const char* ADisambiguation, int AN) const override {
    if (qstrcmp(AContext, "QAbstractFileIconProvider") != 0) return QString();
    const QString own = FQt.translate(AContext, ASource, ADisambiguation, AN);
    return own.isEmpty() ? FQt.translate("QFileDialog", ASource, ADisambiguation, AN) : own;
  }
  bool isEmpty() const override { return false; }

 private:
  const QTranslator& FQt;
};

struct TInstalled {
  std::unique_ptr<QTranslator> Qt;
  std::unique_ptr<TFileTypeTexts> FileTypes;
};

TInstalled& Installed() {
  static TInstalled installed;
  return installed;
}

QLocale WindowLocale(TLanguage ALang) {
  if (ALang == langZH) return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
  const QLocale system = QLocale::system();
  return system.language() == QLocale::English ? system : QLocale(QLocale::English);
}

// Column 1 (size) and 3 (date modified) of the file system model written again: the
// size as the program's own lists write sizes, the date in the default locale; the rest
// as Qt writes it.
class TWindowLocaleFiles : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (ARole != Qt::DisplayRole || !files || (AIndex.column() != 1 && AIndex.column() != 3))
      return QIdentityProxyModel::data(AIndex, ARole);
    const QModelIndex source = mapToSource(AIndex);
    if (AIndex.column() == 3) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    return files->isDir(source) ? QString() : QStr(FormatFileSize(files->size(source)));
  }
};

}  // namespace

bool InstallQtTranslations(TLanguage ALang) {
  TInstalled& installed = Installed();
  for (QTranslator* t : {static_cast<QTranslator*>(installed.FileTypes.get()), installed.Qt.get()})
    if (t) QCoreApplication::removeTranslator(t);
  installed.FileTypes.reset();
  installed.Qt.reset();
  // What Qt writes by a locale follows the window: the file types of the file dialogs,
  // and with UseQtDialogInWindowLanguage their sizes and dates.
  QLocale::setDefault(WindowLocale(ALang));
  if (ALang != langZH) return true;
  auto translator = std::make_unique<QTranslator>();
  // Qt's own folder first, then the one Debian installs them in.
  const QString folders[] = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                             QStringLiteral("/usr/share/qt6/translations")};
  for (const QString& folder : folders)
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
      installed.FileTypes = std::make_unique<TFileTypeTexts>(*translator);
      QCoreApplication::installTranslator(translator.get());
      QCoreApplication::installTranslator(installed.FileTypes.get());
      installed.Qt = std::move(translator);
      return true;
    }
  return false;
}

void UseQtDialogInWindowLanguage(QFileDialog& ADialog) {
  ADialog.setOption(QFileDialog::DontUseNativeDialog);  // a proxy model needs Qt's own dialog
  ADialog.setProxyModel(new TWindowLocaleFiles(&ADialog));
  // Large enough that the list's name, size, type and date columns all show.
  ADialog.resize(std::max(ADialog.width(), kFileDialogWidth), std::max(ADialog.height(), kFileDialogHeight));
  // The size, type and date columns as wide as their texts: Qt's fixed widths cut them.
  if (auto* list = ADialog.findChild<QTreeView*>(QStringLiteral("treeView")))
    for (int column : {1, 2, 3}) list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}
