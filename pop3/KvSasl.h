// Login methods of the POP3 client and the client side of the SASL exchanges behind AUTH:
// PLAIN, SCRAM-SHA-256, OAUTHBEARER and XOAUTH2. Plain C++ with libcrypto, no socket: the
// component sends what these give and feeds back what the server answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Auto: APOP when the greeting offers a time stamp, else USER/PASS (the default).
enum class TLoginMethod {
  Auto,
  UserPass,
  Apop,
  Plain,
  ScramSha256,
  OAuthBearer,
  XOAuth2,
  Login,
  CramMd5,
  ScramSha1,
  External
};

// The name on the command line: "auto", "user", "apop", "plain", "scram-sha-256",
// "oauthbearer", "xoauth2", "login", "cram-md5", "scram-sha-1", "external" (the TLS client
// certificate is the credential). Parsing ignores ASCII case.
std::string_view LoginMethodName(TLoginMethod method);
std::optional<TLoginMethod> ParseLoginMethod(std::string_view name);
// Every name, for an error: "auto, user, … or scram-sha-1".
std::string LoginMethodNames();
// The SASL mechanism for AUTH ("PLAIN", "SCRAM-SHA-256", ...); empty for Auto, UserPass, Apop.
std::string_view SaslMechanismName(TLoginMethod method);

// 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z, with or without brackets) and "localhost".
bool IsLoopbackHost(std::string_view host);
// Whether the method may log in over this connection. A method that sends the password or a
// bearer token as it is (UserPass, Plain, Login, OAuthBearer, XOAuth2) or a hash an eavesdropper
// can try passwords against at leisure (CramMd5), once chosen explicitly, needs
// encryption, a loopback peer or the user's explicit allowance; Auto keeps its old behaviour.
bool PlaintextAllowed(TLoginMethod method, bool encrypted, bool hostIsLoopback,
                      bool allowPlaintext);

// What the client sends next. `response` is base64 (empty: an empty line); without one the
// client cancels the exchange with "*". A non-empty `error` means the exchange has failed,
// even when a response is still due (OAUTHBEARER answers a failure with one).
struct TSaslStep {
  std::optional<std::string> response;
  std::string error;
};

// One exchange, one object. Its responses may carry the secret: the caller wipes them
// (SecureErase) once sent.
class TSaslClient {
 public:
  virtual ~TSaslClient() = default;
  TSaslClient(const TSaslClient&) = delete;
  TSaslClient& operator=(const TSaslClient&) = delete;

  // The initial response, base64 (empty: a zero-length one, sent as "="; none: AUTH without
  // one), or the reason the exchange cannot begin (then send no AUTH at all).
  virtual TSaslStep Start() = 0;
  // The answer to a "+ " challenge (the base64 text after "+ ").
  virtual TSaslStep Step(std::string_view challengeBase64) = 0;
  // True once the exchange has run to its end and has verified the server where the mechanism
  // can (SCRAM: the server signature). A "+OK" while Done() is false is not a login.
  virtual bool Done() const = 0;

 protected:
  TSaslClient() = default;
};

// The start of the reason a bearer login fails with when the server refused the token (in the
// interface language): a caller with a way to renew the token tries once more.
std::string TokenRefusedText();

// The exchange for a SASL method, or nullptr for Auto, UserPass and Apop. `secret` is the
// password or, for the OAuth methods, the access token; the object keeps it and wipes it, and
// the argument is wiped too. `clientNonce` replaces SCRAM's random
// nonce (tests only); other mechanisms ignore it.
std::unique_ptr<TSaslClient> MakeSaslClient(TLoginMethod method, std::string user,
                                            std::string secret, std::string clientNonce = {});

// The same with an authorization identity: the user to act as, when it is not `user` itself
// (PLAIN, OAUTHBEARER and EXTERNAL carry one; the other methods have no place for it and fail
// to start when one is given).
std::unique_ptr<TSaslClient> MakeSaslClientAs(TLoginMethod method, std::string user,
                                              std::string secret, std::string authzid);
// Whether a method needs a password or token at all (EXTERNAL does not).
bool NeedsSecret(TLoginMethod method);

// The AUTH command line without CR LF. The initial response goes on it unless the line would
// pass the 255 octets (CR LF included) of a POP3 command, or `oneLine` is false; then it is in
// `deferred`, to be sent after the server's first "+ ".
struct TSaslAuthCommand {
  std::string line;
  std::optional<std::string> deferred;
};
TSaslAuthCommand MakeAuthCommand(std::string_view mechanism,
                                 std::optional<std::string> initialResponse, bool oneLine = true);

// Strict base64 as SASL uses it (padding required, no blanks inside); nullopt when malformed.
std::string SaslBase64Encode(std::string_view bytes);
std::optional<std::string> SaslBase64Decode(std::string_view text);

}  // namespace kv
