#include "KvRowText.h"

#include <algorithm>

#include "KvAttachmentFile.h"

namespace kv {

QString OneLineText(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  const std::string shown = WithoutHiddenCharacters(text);
  return QString::fromUtf8(shown.data(), qsizetype(shown.size())).simplified();
}

QString MailSizeText(long long bytes) {
  constexpr double kKiB = 1024.0;
  if (bytes < 1024LL * 1024)
    return QString::number(double(bytes) / kKiB, 'f', 1) + QStringLiteral(" KB");
  return QString::number(double(bytes) / (kKiB * kKiB), 'f', 1) + QStringLiteral(" MB");
}

}  // namespace kv
