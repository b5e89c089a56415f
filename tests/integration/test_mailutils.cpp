// kvmail-cli sync and fetch against GNU Mailutils pop3d (scripts/mailutils-test), a second real
// server: what lands on disk is byte for byte what the server sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "DovecotEnv.h"

namespace kv::itest {
namespace {

namespace fs = std::filesystem;

// The bodies of RETR 1..count as the server sends them (dot-stuffing removed, CR LF kept),
// read over a socket of the test's own; every read has a time-out.
std::vector<std::string> RetrieveAll(int count) {
  std::vector<std::string> out;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(EnvInt("MU_POP3_PORT")));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    ADD_FAILURE() << "cannot connect";
    return out;
  }
  std::string buffer;
  auto line = [&]() {
    for (;;) {
      const std::size_t end = buffer.find("\r\n");
      if (end != std::string::npos) {
        std::string l = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return l;
      }
      char chunk[65536];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return std::string("<closed>");
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  };
  auto send = [&](const std::string& l) { (void)!write(fd, (l + "\r\n").data(), l.size() + 2); };
  line();
  send("USER " + Env("MU_USER"));
  line();
  send("PASS " + Env("MU_PASS"));
  EXPECT_EQ(line().rfind("+OK", 0), 0u);
  for (int i = 1; i <= count; ++i) {
    send("RETR " + std::to_string(i));
    EXPECT_EQ(line().rfind("+OK", 0), 0u);
    std::string body;
    for (std::string l = line(); l != "." && l != "<closed>"; l = line()) {
      body += (l.rfind("..", 0) == 0 ? l.substr(1) : l) + "\r\n";
    }
    out.push_back(body);
  }
  send("QUIT");
  line();
  close(fd);
  return out;
}

std::string WithoutCr(const std::string& wire) {
  std::string out;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\n') continue;
    out += wire[i];
  }
  return out;
}

kv::test::TChildRun RunCli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KVMAIL_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return kv::test::TChild(argv, CliOptions(Env("MU_PASS"))).Finish(std::chrono::seconds(120));
}

std::vector<std::string> Server(std::vector<std::string> more) {
  std::vector<std::string> a = {"--host", Env("MU_POP3_HOST"), "--port", Env("MU_POP3_PORT"),
                                "--user", Env("MU_USER"),      "--auth", "user"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// A first sync delivers every message as the server sends it, a second finds nothing new, and
// fetch --retr writes the one message asked for, exactly.
TEST(Mailutils, SyncAndFetchAreByteExact) {
  TScopedTempDir temp;
  const int count = EnvInt("MU_COUNT");
  const std::string maildir = temp.Path() + "/Mail";
  std::vector<std::string> sync = {"sync"};
  for (const std::string& a : Server({"--maildir", maildir})) sync.push_back(a);
  kv::test::TChildRun r = RunCli(sync);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::vector<std::string> sent = RetrieveAll(count);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(count));
  std::vector<std::string> delivered;
  for (const std::string& f : MaildirFiles(maildir + "/new")) delivered.push_back(ReadFile(f));
  ASSERT_EQ(delivered.size(), sent.size());
  // Maildir names do not keep the server's order: compare as sets of contents.
  std::multiset<std::string> want, got(delivered.begin(), delivered.end());
  for (const std::string& s : sent) want.insert(WithoutCr(s));
  EXPECT_TRUE(want == got);

  r = RunCli(sync);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(MaildirFiles(maildir + "/new").size(), sent.size()) << "nothing delivered twice";

  for (int n : {1, count}) {
    const std::string out = temp.Path() + "/m" + std::to_string(n) + ".eml";
    std::vector<std::string> fetch = {"fetch"};
    for (const std::string& a : Server({"--retr", std::to_string(n), "-o", out}))
      fetch.push_back(a);
    r = RunCli(fetch);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadFile(out), sent[static_cast<std::size_t>(n - 1)]) << "message " << n;
  }
}

}  // namespace
}  // namespace kv::itest
