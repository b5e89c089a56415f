#include "KvPop3Text.h"

#include <atomic>

namespace kv {

namespace {
std::atomic<TKvTranslate> gTranslate{nullptr};
}  // namespace

void SetPop3Translator(TKvTranslate translate) {
  gTranslate.store(translate);
}

std::string TranslatePop3Text(const char* source) {
  const TKvTranslate translate = gTranslate.load();
  return translate != nullptr ? translate(source) : std::string(source);
}

}  // namespace kv
