#include "KvSasl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "KvPop3Text.h"
#include "KvSecure.h"

namespace kv {

namespace {

struct TMethodNames {
  TLoginMethod method;
  std::string_view cli;
  std::string_view mechanism;
};
constexpr TMethodNames kMethods[] = {
    {TLoginMethod::Auto, "auto", ""},
    {TLoginMethod::UserPass, "user", ""},
    {TLoginMethod::Apop, "apop", ""},
    {TLoginMethod::Plain, "plain", "PLAIN"},
    {TLoginMethod::ScramSha256, "scram-sha-256", "SCRAM-SHA-256"},
    {TLoginMethod::OAuthBearer, "oauthbearer", "OAUTHBEARER"},
    {TLoginMethod::XOAuth2, "xoauth2", "XOAUTH2"},
};
static_assert(std::size(kMethods) == static_cast<std::size_t>(TLoginMethod::XOAuth2) + 1,
              "one row per login method");

const TMethodNames& Row(TLoginMethod method) {
  return kMethods[static_cast<std::size_t>(method)];
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

constexpr TKvPop3Text kBadCredentials =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "用户名或密码含有该登录方式不允许的控制字符")};
constexpr TKvPop3Text kNoRandom = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "无法生成随机数")};
constexpr TKvPop3Text kBadChallenge =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器的认证质询不是有效的base64")};
constexpr TKvPop3Text kUnexpectedChallenge =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器发来了多余的认证质询")};
constexpr TKvPop3Text kScramBadServerFirst =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器的SCRAM首条消息无效")};
constexpr TKvPop3Text kScramBadNonce =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器的SCRAM随机数不以客户端随机数开头")};
constexpr TKvPop3Text kScramExtension =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器要求不支持的SCRAM扩展")};
constexpr TKvPop3Text kScramBadIterations =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器的SCRAM迭代次数不在4096到1000000之间")};
constexpr TKvPop3Text kScramServerError =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器拒绝了SCRAM认证: ")};
constexpr TKvPop3Text kScramBadSignature =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器签名不符")};
constexpr TKvPop3Text kScramCrypto = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "SCRAM计算失败")};
constexpr TKvPop3Text kOAuthRefused =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器拒绝了访问令牌: ")};

// RFC 7677 asks for at least 4096; the ceiling keeps a hostile server from making the client
// spend minutes in PBKDF2 (a million rounds take well under a second).
constexpr long kScramMinIterations = 4096;
constexpr long kScramMaxIterations = 1'000'000;
constexpr std::size_t kScramNonceBytes = 24;
constexpr std::size_t kMaxCommandLine = 255;  // a POP3 command, CR LF included

// The gs2 and SCRAM form of a user name: "=" and "," are written as "=3D" and "=2C".
std::string SaslName(std::string_view user) {
  std::string out;
  out.reserve(user.size());
  for (char c : user) {
    if (c == '=')
      out += "=3D";
    else if (c == ',')
      out += "=2C";
    else
      out += c;
  }
  return out;
}

// Wipes a string that held a secret when it goes out of scope, whichever way the step ends.
class TWipe {
 public:
  explicit TWipe(std::string& s) : FText(s) {}
  ~TWipe() { SecureErase(FText); }
  TWipe(const TWipe&) = delete;
  TWipe& operator=(const TWipe&) = delete;

 private:
  std::string& FText;
};

using TDigest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// Raw keys on the stack are cleansed when they go out of scope.
struct TKey {
  TDigest bytes{};
  TKey() = default;
  ~TKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
};

bool Hmac(const TKey& key, std::string_view data, TKey& out) {
  unsigned int len = 0;
  return HMAC(EVP_sha256(), key.bytes.data(), static_cast<int>(key.bytes.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.bytes.data(),
              &len) != nullptr &&
         len == out.bytes.size();
}

std::string_view AsView(const TKey& key) {
  return {reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()};
}

// The value of attribute `name` ("r", "s", ...) in a SCRAM message, or nullopt.
std::optional<std::string_view> ScramAttribute(std::string_view message, char name) {
  while (!message.empty()) {
    const std::size_t comma = message.find(',');
    const std::string_view item = message.substr(0, comma);
    if (item.size() >= 2 && item[0] == name && item[1] == '=') return item.substr(2);
    if (comma == std::string_view::npos) break;
    message.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

class TPlainClient final : public TSaslClient {
 public:
  TPlainClient(std::string&& user, std::string&& password)
      : FUser(std::move(user)), FPassword(std::move(password)) {}
  ~TPlainClient() override { SecureErase(FPassword); }

  TSaslStep Start() override {
    // NUL separates the fields: one inside a field would shift them.
    if (FUser.find('\0') != std::string::npos || FPassword.find('\0') != std::string::npos) {
      FFailed = true;
      return {std::nullopt, kBadCredentials};
    }
    // No authorisation identity: log in as the user itself.
    std::string message;
    TWipe wipe(message);
    message.reserve(FUser.size() + FPassword.size() + 2);
    message += '\0';
    message += FUser;
    message += '\0';
    message += FPassword;
    FStarted = true;
    return {SaslBase64Encode(message), {}};
  }
  TSaslStep Step(std::string_view) override {
    FFailed = true;
    return {std::nullopt, kUnexpectedChallenge};
  }
  bool Done() const override { return FStarted && !FFailed; }

 private:
  std::string FUser;
  std::string FPassword;
  bool FStarted = false;
  bool FFailed = false;
};

// OAUTHBEARER and XOAUTH2 differ in the initial message and in the answer to a failure.
class TBearerClient final : public TSaslClient {
 public:
  TBearerClient(bool xoauth2, std::string&& user, std::string&& token)
      : FXOAuth2(xoauth2), FUser(std::move(user)), FToken(std::move(token)) {}
  ~TBearerClient() override { SecureErase(FToken); }

  TSaslStep Start() override {
    // 0x01 separates the fields.
    if (FUser.find('\x01') != std::string::npos || FToken.find('\x01') != std::string::npos) {
      FFailed = true;
      return {std::nullopt, kBadCredentials};
    }
    const std::string user = FXOAuth2 ? "user=" + FUser : "n,a=" + SaslName(FUser) + ",";
    // Appended into one reserved buffer: a reallocation would free a copy of the token unwiped.
    std::string message;
    TWipe wipe(message);
    message.reserve(user.size() + FToken.size() + 16);
    message += user;
    message +=
        "\x01"
        "auth=Bearer ";
    message += FToken;
    message += "\x01\x01";
    FStarted = true;
    return {SaslBase64Encode(message), {}};
  }

  // A challenge after the token is the server's error, a JSON object. OAUTHBEARER answers it
  // with a lone 0x01, XOAUTH2 with an empty line; the server then says "-ERR".
  TSaslStep Step(std::string_view challengeBase64) override {
    FFailed = true;
    const std::optional<std::string> json = SaslBase64Decode(challengeBase64);
    if (!json) return {std::nullopt, kBadChallenge};
    return {FXOAuth2 ? std::string() : SaslBase64Encode("\x01"), kOAuthRefused + *json};
  }
  bool Done() const override { return FStarted && !FFailed; }

 private:
  bool FXOAuth2;
  std::string FUser;
  std::string FToken;
  bool FStarted = false;
  bool FFailed = false;
};

class TScramSha256Client final : public TSaslClient {
 public:
  TScramSha256Client(std::string&& user, std::string&& password, std::string&& nonce)
      : FUser(std::move(user)), FPassword(std::move(password)), FNonce(std::move(nonce)) {}
  ~TScramSha256Client() override {
    SecureErase(FPassword);
    SecureErase(FServerSignature);
  }

  TSaslStep Start() override {
    FStage = TStage::Failed;
    if (FUser.find('\0') != std::string::npos) return {std::nullopt, kBadCredentials};
    if (FNonce.empty()) {
      std::array<unsigned char, kScramNonceBytes> raw{};
      if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        return {std::nullopt, kNoRandom};
      FNonce = SaslBase64Encode({reinterpret_cast<const char*>(raw.data()), raw.size()});
    }
    // SASLprep is not applied: printable ASCII is its own SASLprep form, and other UTF-8 goes
    // as it is, which matches for text in NFKC without mapped spaces or soft hyphens.
    FClientFirstBare = "n=" + SaslName(FUser) + ",r=" + FNonce;
    FStage = TStage::SentFirst;
    return {SaslBase64Encode("n,," + FClientFirstBare), {}};
  }

  TSaslStep Step(std::string_view challengeBase64) override {
    const TStage stage = FStage;
    FStage = TStage::Failed;  // until a step succeeds
    const std::optional<std::string> message = SaslBase64Decode(challengeBase64);
    if (!message) return {std::nullopt, kBadChallenge};
    switch (stage) {
      case TStage::SentFirst:
        return ServerFirst(*message);
      case TStage::SentFinal:
        return ServerFinal(*message);
      default:
        return {std::nullopt, kUnexpectedChallenge};
    }
  }

  bool Done() const override { return FStage == TStage::Verified; }

 private:
  enum class TStage { Ready, SentFirst, SentFinal, Verified, Failed };

  TSaslStep ServerFirst(const std::string& serverFirst) {
    if (serverFirst.starts_with("m=")) return {std::nullopt, kScramExtension};
    const auto nonce = ScramAttribute(serverFirst, 'r');
    const auto saltText = ScramAttribute(serverFirst, 's');
    const auto iterText = ScramAttribute(serverFirst, 'i');
    if (!nonce || !saltText || !iterText) return {std::nullopt, kScramBadServerFirst};
    // The server adds its part to ours; the same or another prefix is a replay or a mix-up.
    if (nonce->size() <= FNonce.size() || !nonce->starts_with(FNonce))
      return {std::nullopt, kScramBadNonce};
    const std::optional<std::string> salt = SaslBase64Decode(*saltText);
    if (!salt || salt->empty()) return {std::nullopt, kScramBadServerFirst};
    long iterations = 0;
    const auto [end, ec] =
        std::from_chars(iterText->data(), iterText->data() + iterText->size(), iterations);
    if (ec != std::errc() || end != iterText->data() + iterText->size())
      return {std::nullopt, kScramBadServerFirst};
    if (iterations < kScramMinIterations || iterations > kScramMaxIterations)
      return {std::nullopt, kScramBadIterations};

    // "biws" is the base64 of the gs2 header "n,,": no channel binding.
    const std::string finalWithoutProof = "c=biws,r=" + std::string(*nonce);
    const std::string authMessage = FClientFirstBare + "," + serverFirst + "," + finalWithoutProof;

    TKey salted, clientKey, storedKey, clientSignature, serverKey, serverSignature;
    unsigned int storedLen = 0;
    const bool ok = PKCS5_PBKDF2_HMAC(FPassword.data(), static_cast<int>(FPassword.size()),
                                      reinterpret_cast<const unsigned char*>(salt->data()),
                                      static_cast<int>(salt->size()), static_cast<int>(iterations),
                                      EVP_sha256(), static_cast<int>(salted.bytes.size()),
                                      salted.bytes.data()) == 1 &&
                    Hmac(salted, "Client Key", clientKey) &&
                    EVP_Digest(clientKey.bytes.data(), clientKey.bytes.size(),
                               storedKey.bytes.data(), &storedLen, EVP_sha256(), nullptr) == 1 &&
                    Hmac(storedKey, authMessage, clientSignature) &&
                    Hmac(salted, "Server Key", serverKey) &&
                    Hmac(serverKey, authMessage, serverSignature);
    SecureErase(FPassword);  // not needed any more
    if (!ok) return {std::nullopt, kScramCrypto};

    TKey proof;
    for (std::size_t i = 0; i < proof.bytes.size(); ++i)
      proof.bytes[i] = clientKey.bytes[i] ^ clientSignature.bytes[i];
    FServerSignature = SaslBase64Encode(AsView(serverSignature));
    FStage = TStage::SentFinal;
    return {SaslBase64Encode(finalWithoutProof + ",p=" + SaslBase64Encode(AsView(proof))), {}};
  }

  TSaslStep ServerFinal(const std::string& serverFinal) {
    if (const auto error = ScramAttribute(serverFinal, 'e'))
      return {std::nullopt, kScramServerError + std::string(*error)};
    const auto signature = ScramAttribute(serverFinal, 'v');
    if (!signature || signature->size() != FServerSignature.size() ||
        CRYPTO_memcmp(signature->data(), FServerSignature.data(), FServerSignature.size()) != 0)
      return {std::nullopt, kScramBadSignature};
    FStage = TStage::Verified;
    // POP3 has no data with "+OK": the server final came as a challenge, answered empty.
    return {std::string(), {}};
  }

  std::string FUser;
  std::string FPassword;
  std::string FNonce;
  std::string FClientFirstBare;
  std::string FServerSignature;
  TStage FStage = TStage::Ready;
};

}  // namespace

std::string_view LoginMethodName(TLoginMethod method) {
  return Row(method).cli;
}

std::optional<TLoginMethod> ParseLoginMethod(std::string_view name) {
  for (const TMethodNames& row : kMethods)
    if (EqualsIgnoringAsciiCase(row.cli, name)) return row.method;
  return std::nullopt;
}

std::string_view SaslMechanismName(TLoginMethod method) {
  return Row(method).mechanism;
}

bool IsLoopbackHost(std::string_view host) {
  if (EqualsIgnoringAsciiCase(host, "localhost") || EqualsIgnoringAsciiCase(host, "localhost."))
    return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.size() > INET6_ADDRSTRLEN) return false;
  const std::string text(host);  // inet_pton wants a terminated string
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool PlaintextAllowed(TLoginMethod method, bool encrypted, bool hostIsLoopback,
                      bool allowPlaintext) {
  if (encrypted || hostIsLoopback || allowPlaintext) return true;
  switch (method) {
    case TLoginMethod::UserPass:
    case TLoginMethod::Plain:
    case TLoginMethod::OAuthBearer:
    case TLoginMethod::XOAuth2:
      return false;
    case TLoginMethod::Auto:  // APOP or USER/PASS, whichever the server offers, on any link
    case TLoginMethod::Apop:
    case TLoginMethod::ScramSha256:
      return true;
  }
  return false;
}

std::unique_ptr<TSaslClient> MakeSaslClient(TLoginMethod method, std::string user,
                                            std::string secret, std::string clientNonce) {
  std::unique_ptr<TSaslClient> client;
  switch (method) {
    case TLoginMethod::Plain:
      client = std::make_unique<TPlainClient>(std::move(user), std::move(secret));
      break;
    case TLoginMethod::ScramSha256:
      client = std::make_unique<TScramSha256Client>(std::move(user), std::move(secret),
                                                    std::move(clientNonce));
      break;
    case TLoginMethod::OAuthBearer:
    case TLoginMethod::XOAuth2:
      client = std::make_unique<TBearerClient>(method == TLoginMethod::XOAuth2, std::move(user),
                                               std::move(secret));
      break;
    case TLoginMethod::Auto:
    case TLoginMethod::UserPass:
    case TLoginMethod::Apop:
      break;
  }
  // A short secret moved out of a string leaves its bytes in the string's own buffer.
  SecureErase(secret);
  return client;
}

TSaslAuthCommand MakeAuthCommand(std::string_view mechanism,
                                 std::optional<std::string> initialResponse) {
  TSaslAuthCommand command{"AUTH " + std::string(mechanism), std::nullopt};
  if (!initialResponse) return command;
  // RFC 5034: a zero-length initial response is written "=".
  std::string& response = *initialResponse;
  if (response.empty()) response = "=";
  if (command.line.size() + 1 + response.size() + 2 <= kMaxCommandLine) {
    command.line.reserve(kMaxCommandLine);  // grown once: no unwiped copy left behind
    command.line += ' ';
    command.line += response;
    SecureErase(response);
  } else {
    command.deferred = std::move(response);
  }
  return command;
}

std::string SaslBase64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (out.empty()) return out;
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

std::optional<std::string> SaslBase64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  // EVP_DecodeBlock skips blanks at the ends and counts padding as zero bytes: check both.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    const bool padding =
        c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alphabet && !padding) return std::nullopt;
  }
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace kv
