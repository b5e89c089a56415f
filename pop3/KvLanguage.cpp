#include "KvLanguage.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QtGlobal>

#include "KvPop3Text.h"

// Q_INIT_RESOURCE may not be used inside a namespace. It also keeps the linker from
// dropping the resource's object file, which nothing else in a static library refers to.
static void InitTranslationResource() {
  static const bool done = [] {
    Q_INIT_RESOURCE(kvmail_translations);
    return true;
  }();
  (void)done;
}

namespace kv {

bool UiLanguageIsEnglish() {
  QByteArray chosen;
  // LANGUAGE is a list of preferences separated by colons; empty entries count for nothing.
  for (const QByteArray& entry : qgetenv("LANGUAGE").split(':')) {
    if (!entry.isEmpty()) {
      chosen = entry;
      break;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!chosen.isEmpty()) break;
    chosen = qgetenv(name);
  }
  // "en", "en_US", "en_GB.UTF-8", "en_IE@euro": the language is what comes before _ . @
  qsizetype end = 0;
  while (end < chosen.size() && chosen[end] != '_' && chosen[end] != '.' && chosen[end] != '@') {
    ++end;
  }
  return chosen.left(end) == "en";
}

std::unique_ptr<QTranslator> LoadOwnTranslator() {
  if (!UiLanguageIsEnglish()) return nullptr;
  InitTranslationResource();
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral(":/kvmail/translations/kvmail_en.qm"))) {
    qWarning("kvmail: the English texts are missing from the program; they stay Chinese");
    return nullptr;
  }
  // The component's sentences go through the installed catalogues from now on; with none
  // installed the lookup gives the Chinese source back.
  SetPop3Translator([](const char* source) {
    return QCoreApplication::translate("TKvPop3", source).toStdString();
  });
  return translator;
}

std::unique_ptr<QTranslator> InstallOwnTranslator() {
  std::unique_ptr<QTranslator> translator = LoadOwnTranslator();
  if (translator) QCoreApplication::installTranslator(translator.get());
  return translator;
}

}  // namespace kv
