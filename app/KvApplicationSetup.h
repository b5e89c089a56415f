// How the program presents itself: its icon, the language of the window's own texts, and
// that of Qt's texts (file and print dialogs, standard buttons, the view's menu) beside them.
#pragma once

#include <QIcon>
#include <QTranslator>
#include <memory>
#include <vector>

#include "KvLanguage.h"

namespace kv {

// The program's own envelope, compiled in; shown where the icon theme has no mail icon.
QIcon OwnAppIcon();
// The theme's "internet-mail", or OwnAppIcon().
QIcon AppIcon();

// The interface language (UiLanguageIsEnglish) is kvmail-cli's too: one rule, in KvLanguage.

// Qt's Chinese catalogues for its own texts, loaded and ready to install; none when the
// interface language is English, as Qt's texts are English already. A missing catalogue
// is warned about once and left out.
std::vector<std::unique_ptr<QTranslator>> LoadQtTranslators();

// The English catalogue of the window's own texts and the component's sentences, compiled
// in, when the interface language is English; none otherwise, as the texts are Chinese
// already (LoadOwnTranslator).
std::unique_ptr<QTranslator> LoadWindowTranslator();

}  // namespace kv
