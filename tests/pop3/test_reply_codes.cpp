// The server's response codes (RFC 2449, RFC 3206) read as a Chinese sentence before the
// server's own words; anything else stays as the server wrote it.
#include <gtest/gtest.h>

#include "KvReplyCodes.h"

namespace kv {
namespace {

TEST(ReplyCodes, SentenceBeforeTheServerText) {
  struct TCase {
    const char* reply;
    const char* shown;
  } cases[] = {
      {"-ERR [AUTH] Authentication failed.",
       "用户名或密码错误（-ERR [AUTH] Authentication failed.）"},
      {"-ERR [IN-USE] Mailbox locked",
       "邮箱正被另一个会话使用，请稍后再试（-ERR [IN-USE] Mailbox locked）"},
      {"-ERR [LOGIN-DELAY] wait 5 min",
       "登录过于频繁，服务器要求稍后再登录（-ERR [LOGIN-DELAY] wait 5 min）"},
      {"-ERR [SYS/TEMP] try later", "服务器暂时出现故障，请稍后再试（-ERR [SYS/TEMP] try later）"},
      {"-ERR [SYS/PERM] broken",
       "服务器出现故障，请联系邮件服务的管理员（-ERR [SYS/PERM] broken）"},
      // A sub-code reads as its parent; codes ignore case; the line's own blanks go.
      {"-ERR [SYS/TEMP/DISK] full", "服务器暂时出现故障，请稍后再试（-ERR [SYS/TEMP/DISK] full）"},
      {"-err [auth] no", "用户名或密码错误（-err [auth] no）"},
      {"  -ERR [AUTH] x\r\n", "用户名或密码错误（-ERR [AUTH] x）"},
      // As they are: no code, an unknown one, a name that only begins like a known one, a
      // parent without the sub-code, an unclosed bracket, a code not right after the status,
      // a positive reply.
      {"-ERR Authentication failed.", "-ERR Authentication failed."},
      {"-ERR [UNKNOWN-CODE] x", "-ERR [UNKNOWN-CODE] x"},
      {"-ERR [AUTHX] x", "-ERR [AUTHX] x"},
      {"-ERR [SYS] x", "-ERR [SYS] x"},
      {"-ERR [AUTH x", "-ERR [AUTH x"},
      {"-ERR bad [AUTH] x", "-ERR bad [AUTH] x"},
      {"+OK [AUTH] fine", "+OK [AUTH] fine"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ReadableReply(c.reply), c.shown) << c.reply;
}

}  // namespace
}  // namespace kv
