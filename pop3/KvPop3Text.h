// The component's sentences (status texts, OnError's reasons). Written in Chinese, the
// default; each is marked for the translation catalogue the window uses too (context
// "TKvPop3") and is looked up in the interface language at the moment it is used, once
// the Qt side has installed that language (KvLanguage). Plain C++, so the framing and the
// SASL exchanges can name their sentences without Qt.
#pragma once

#include <string>
#include <string_view>

#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, text) text
#endif

namespace kv {

// How a sentence becomes the interface language's; the source itself until one is set.
using TKvTranslate = std::string (*)(const char* source);
void SetPop3Translator(TKvTranslate translate);
std::string TranslatePop3Text(const char* source);

// A sentence, written TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "…")} so that lupdate finds it.
struct TKvPop3Text {
  const char* Source;
  std::string Text() const { return TranslatePop3Text(Source); }
  operator std::string() const { return Text(); }
};

// Compared as the sentence shown now, in the interface language.
inline bool operator==(std::string_view a, const TKvPop3Text& b) {
  return a == b.Text();
}

inline std::string operator+(const TKvPop3Text& a, std::string_view b) {
  std::string text = a.Text();
  text.append(b);
  return text;
}
inline std::string operator+(std::string a, const TKvPop3Text& b) {
  return a.append(b.Text());
}

}  // namespace kv
