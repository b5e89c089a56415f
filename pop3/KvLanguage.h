// The language of kvmail's own texts: one rule for the window and kvmail-cli, and the English
// catalogue both use (compiled in). Chinese is the default and needs no catalogue.
#pragma once

#include <QTranslator>
#include <memory>

namespace kv {

// The user's interface language as gettext picks it: the first entry of LANGUAGE, else
// LC_ALL, else LC_MESSAGES, else LANG (the first that is set and not empty). True only
// when that is English; C, POSIX, nothing set and every other language give false.
bool UiLanguageIsEnglish();

// The English catalogue of the window's and the component's texts when the interface
// language is English, else none. While it is installed (QCoreApplication::installTranslator)
// the component's sentences come out in English too.
std::unique_ptr<QTranslator> LoadOwnTranslator();

// For kvmail-cli: loads that catalogue and installs it in the running application; keep the
// result as long as the application.
std::unique_ptr<QTranslator> InstallOwnTranslator();

}  // namespace kv
