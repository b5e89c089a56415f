#include "KvApplicationSetup.h"

#include <QByteArrayList>
#include <QLibraryInfo>
#include <QStringList>
#include <QtGlobal>

// Q_INIT_RESOURCE may not be used inside a namespace. It also keeps the linker from
// dropping the resource's object file, which nothing else in a static library refers to.
static void InitIconResource() {
  static const bool done = [] {
    Q_INIT_RESOURCE(kvmail);
    return true;
  }();
  (void)done;
}

namespace kv {

QIcon OwnAppIcon() {
  InitIconResource();
  return QIcon(QStringLiteral(":/kvmail/kvmail.svg"));
}

QIcon AppIcon() {
  return QIcon::fromTheme(QStringLiteral("internet-mail"), OwnAppIcon());
}

std::vector<std::unique_ptr<QTranslator>> LoadQtTranslators() {
  std::vector<std::unique_ptr<QTranslator>> loaded;
  if (UiLanguageIsEnglish()) return loaded;
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  QStringList missing;
  // "qt" gathers qtbase (dialogs, buttons); WebEngine's menu texts are a catalogue of their own.
  for (const QString& catalogue :
       {QStringLiteral("qt_zh_CN"), QStringLiteral("qtwebengine_zh_CN")}) {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(catalogue, dir)) {
      loaded.push_back(std::move(translator));
    } else {
      missing << catalogue;
    }
  }
  if (!missing.isEmpty()) {
    qWarning("kvmail: Qt's translations %s are not in %s; Qt's own texts stay English",
             qPrintable(missing.join(QStringLiteral(", "))), qPrintable(dir));
  }
  return loaded;
}

std::unique_ptr<QTranslator> LoadWindowTranslator() {
  return LoadOwnTranslator();
}

}  // namespace kv
