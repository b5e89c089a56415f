#include "KvReplyCodes.h"

#include <iterator>

#include "KvEmailCommon.h"
#include "KvPop3Text.h"

namespace kv {

namespace {

struct TReplyCode {
  std::string_view Code;
  TKvPop3Text Sentence;
};

// A reply's code is one of these, or a sub-code of one ("SYS/TEMP/..." under "SYS/TEMP").
constexpr TReplyCode kCodes[] = {
    {"AUTH", TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "用户名或密码错误")}},
    {"IN-USE", TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "邮箱正被另一个会话使用，请稍后再试")}},
    {"LOGIN-DELAY",
     TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "登录过于频繁，服务器要求稍后再登录")}},
    {"SYS/TEMP", TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器暂时出现故障，请稍后再试")}},
    {"SYS/PERM",
     TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器出现故障，请联系邮件服务的管理员")}},
};

// The code between "[" and "]" right after the status word, or "".
std::string_view CodeOf(std::string_view reply) {
  const std::size_t blank = reply.find(' ');
  if (blank == std::string_view::npos || blank + 1 >= reply.size() || reply[blank + 1] != '[')
    return {};
  const std::size_t close = reply.find(']', blank + 2);
  if (close == std::string_view::npos) return {};
  return reply.substr(blank + 2, close - blank - 2);
}

bool IsUnder(std::string_view code, std::string_view known) {
  return code.size() >= known.size() && SameText(code.substr(0, known.size()), known) &&
         (code.size() == known.size() || code[known.size()] == '/');
}

}  // namespace

std::string ReadableReply(std::string_view reply) {
  const std::string_view trimmed = Trim(reply);
  // Only refusals carry these codes; "+OK [AUTH]" would be no failure to explain.
  if (!StartsWithText(trimmed, "-ERR")) return std::string(reply);
  const std::string_view code = CodeOf(trimmed);
  if (code.empty()) return std::string(reply);
  for (const TReplyCode& known : kCodes) {
    if (!IsUnder(code, known.Code)) continue;
    // The sentence, then the server's own words in brackets, as the language writes them.
    const std::string form = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "%1（%2）")}.Text();
    const std::size_t one = form.find("%1"), two = form.find("%2");
    if (one == std::string::npos || two == std::string::npos || two < one)
      return known.Sentence.Text() + "（" + std::string(trimmed) + "）";
    return form.substr(0, one) + known.Sentence.Text() + form.substr(one + 2, two - one - 2) +
           std::string(trimmed) + form.substr(two + 2);
  }
  return std::string(reply);
}

}  // namespace kv
