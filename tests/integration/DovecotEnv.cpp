#include "DovecotEnv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kv::itest {
namespace {

std::map<std::string, std::string> LoadEnv() {
  std::map<std::string, std::string> values;
  const char* path = std::getenv("KVMAIL_TEST_ENV");
  if (path == nullptr || *path == '\0') return values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace

const std::string& Env(const std::string& key) {
  static const std::map<std::string, std::string> values = LoadEnv();
  static const std::string empty;
  const auto it = values.find(key);
  if (it == values.end()) {
    ADD_FAILURE() << "no " << key << " in the file named by KVMAIL_TEST_ENV (is the dovecot "
                  << "fixture running?)";
    return empty;
  }
  return it->second;
}

int EnvInt(const std::string& key) {
  return std::atoi(Env(key).c_str());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::vector<std::string> MaildirFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ToWire(const std::string& stored) {
  std::string wire;
  wire.reserve(stored.size() + stored.size() / 16);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\n' && (i == 0 || stored[i - 1] != '\r')) wire += '\r';
    wire += stored[i];
  }
  return wire;
}

TScopedTempDir::TScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvitest.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
  FOld = std::filesystem::current_path().string();
  std::filesystem::current_path(FPath);
}

TScopedTempDir::~TScopedTempDir() {
  std::error_code ec;
  std::filesystem::current_path(FOld, ec);
  std::filesystem::remove_all(FPath, ec);
}

kv::test::TChildOptions CliOptions(const std::string& password, std::vector<std::string> env) {
  kv::test::TChildOptions options;
  options.Env = {"KVMAIL_PASSWORD"};
  if (!password.empty()) options.Env.push_back("KVMAIL_PASSWORD=" + password);
  options.Env.insert(options.Env.end(), env.begin(), env.end());
  return options;
}

}  // namespace kv::itest
