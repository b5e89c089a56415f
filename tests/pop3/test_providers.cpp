// The provider table: every row complete and sourced, the domain picks the row, and a broken
// table says which line is at fault.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KvProviders.h"
#include "KvSasl.h"

namespace kv::test {
namespace {

TEST(Providers, EveryRowIsCompleteAndNamesItsSource) {
  const std::set<std::string> expected = {"gmail",   "microsoft", "qq.com",
                                          "163.com", "126.com",   "custom"};
  std::set<std::string> ids;
  for (const TKvProvider& p : Providers()) {
    ids.insert(p.id);
    EXPECT_FALSE(p.source.empty()) << p.id;
    EXPECT_FALSE(p.name.empty()) << p.id;
    EXPECT_TRUE(ParseLoginMethod(p.auth).has_value()) << p.id;
    if (p.id == "custom") continue;
    EXPECT_FALSE(p.host.empty()) << p.id;
    EXPECT_FALSE(p.domains.empty()) << p.id;
    EXPECT_EQ(p.port, 995) << p.id;
    EXPECT_EQ(p.tls, TTlsMode::Implicit) << p.id;
    if (p.password == TKvProviderPassword::OAuth) {
      for (const std::string* url : {&p.authorizationUrl, &p.tokenUrl, &p.deviceUrl})
        EXPECT_TRUE(url->starts_with("https://")) << p.id << ": " << *url;
      EXPECT_FALSE(p.scope.empty()) << p.id;
    }
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(FindProvider("microsoft")->scope,
            "https://outlook.office.com/POP.AccessAsUser.All offline_access");
  EXPECT_EQ(FindProvider("gmail")->scope, "https://mail.google.com/");
  for (const char* id : {"qq.com", "163.com", "126.com"})
    EXPECT_EQ(FindProvider(id)->password, TKvProviderPassword::AppCode) << id;
}

TEST(Providers, TheAddressDomainPicksTheRow) {
  const struct {
    const char* address;
    const char* id;  // nullptr: no row
  } cases[] = {
      {"ann@gmail.com", "gmail"},
      {"Ann@GMail.COM", "gmail"},
      {"ann@googlemail.com", "gmail"},
      {"bob@outlook.com", "microsoft"},
      {"bob@hotmail.com", "microsoft"},
      {"12345@qq.com", "qq.com"},
      {"x@163.com", "163.com"},
      {"x@126.com.", "126.com"},
      {"\"a@b\"@126.com", "126.com"},  // the last "@" starts the domain
      {"x@mail.qq.com", nullptr},      // a subdomain is another provider's business
      {"x@example.org", nullptr},
      {"x@", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const TKvProvider* p = ProviderForAddress(c.address);
    if (c.id == nullptr)
      EXPECT_EQ(p, nullptr) << c.address << " -> " << p->id;
    else
      EXPECT_TRUE(p != nullptr && p->id == c.id) << c.address;
  }
}

TEST(Providers, ABrokenTableNamesTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"host = h\n", "line 1: a key before the first section"},
      {"[a]\nsource = s\nport = 0\n", "line 3: port takes a number from 1 to 65535"},
      {"[a]\n\n; note\ntls = ssl\n", "line 4: tls takes none, starttls or tls"},
      {"[a]\npassword = maybe\n", "line 2: password takes oauth, code or account"},
      {"[a]\ncolour = red\n", "line 2: unknown key 'colour'"},
      {"[a\n", "line 1: a section is [name]"},
      {"[a]\nhost\n", "line 2: a line is key = value"},
      {"[a]\nhost = h\n", "[a]: no source"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseProviders(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
  }
  std::string error;
  const auto rows = ParseProviders("[x]\r\ndomains = A.test, b.test ,\r\nsource = s\r\n", error);
  ASSERT_TRUE(rows) << error;
  EXPECT_EQ(rows->at(0).domains, (std::vector<std::string>{"a.test", "b.test"}));
}

}  // namespace
}  // namespace kv::test
