// The test server's facts (ports, users, files) from the test.env that
// scripts/dovecot-test writes, and helpers shared by the integration tests.
#pragma once

#include <string>
#include <vector>

#include "KvChildProcess.h"

namespace kv::itest {

// Reads the file named by KVMAIL_TEST_ENV once; a missing key is a test failure.
const std::string& Env(const std::string& key);
int EnvInt(const std::string& key);

std::string ReadFile(const std::string& path);
// The files of a maildir folder in name order: file N is message N.
std::vector<std::string> MaildirFiles(const std::string& dir);
// A stored message as Dovecot sends it: every LF without a CR before it becomes CR LF.
std::string ToWire(const std::string& stored);

// How the integration tests start kvmail-cli: the password (if any) only in its environment,
// never one inherited, and `env` ("NAME=VALUE" sets, a bare "NAME" removes) added.
kv::test::TChildOptions CliOptions(const std::string& password, std::vector<std::string> env = {});

// Runs the test in a fresh temporary directory (the component writes "test.mht" into the
// current one, and tests run in parallel), and returns to the old one afterwards.
class TScopedTempDir {
 public:
  TScopedTempDir();
  ~TScopedTempDir();
  TScopedTempDir(const TScopedTempDir&) = delete;
  TScopedTempDir& operator=(const TScopedTempDir&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  std::string FOld;
};

}  // namespace kv::itest
