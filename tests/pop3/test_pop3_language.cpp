// The component's sentences in the interface language: English from the catalogue the window
// uses when the interface is English, the Chinese sources otherwise.
#include <QCoreApplication>
#include <QTranslator>
#include <cstdlib>
#include <memory>
#include <string>

#include "KvLanguage.h"
#include "Pop3Fixture.h"

namespace kv::test {
namespace {

TEST_F(Pop3Test, SentencesFollowTheInterfaceLanguage) {
  struct TCase {
    const char* language;
    std::string brokenLine, refused, timedOut;
  };
  const TCase cases[] = {
      {"en_US.UTF-8", "The user name or password contains a line break or a NUL character",
       "Wrong user name or password (-ERR [AUTH] no)", "Connection timed out"},
      {"zh_CN.UTF-8", "用户名或密码中含有换行符或空字符", "用户名或密码错误（-ERR [AUTH] no）",
       "连接超时"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.language);
    setenv("LANGUAGE", c.language, 1);
    const std::unique_ptr<QTranslator> texts = InstallOwnTranslator();
    EXPECT_EQ(bool(texts), c.language[0] == 'e');

    pop->SetPassword("pw\r\nDELE 1");
    EXPECT_FALSE(pop->Login());
    EXPECT_EQ(pop->StatusText(), c.brokenLine);

    server->Replies["PASS pw"] = "-ERR [AUTH] no\r\n";
    pop->SetPassword("pw");
    ev = {};
    EXPECT_FALSE(pop->Login());
    Settle();
    EXPECT_EQ(ev.errors, std::vector<std::string>{c.refused});

    server->Greeting = [](int) { return TReply{}; };
    pop->SetTimeOutInterValue(1);
    ev = {};
    EXPECT_FALSE(pop->Login());
    Settle();
    EXPECT_EQ(ev.errors, std::vector<std::string>{c.timedOut});
    server->Greeting = nullptr;
    pop->SetTimeOutInterValue(5);
    if (texts) QCoreApplication::removeTranslator(texts.get());
  }
  unsetenv("LANGUAGE");
}

}  // namespace
}  // namespace kv::test
