// Shared fixture: a component wired to record its events, talking to a scripted server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KvEmailComponent.h"
#include "KvMIMEParser.h"
#include "KvPop3TestServer.h"

namespace kv::test {

std::string ReadFile(const std::string& path);

// A message with the lines that dot-stuffing is about: one starting with ".", one with "..",
// and a lone ".".
inline const std::string kMessage =
    "From: a@example.org\r\nTo: b@example.org\r\nSubject: dots\r\n"
    "Content-Type: text/plain\r\n\r\n.hidden\r\n..two\r\n.\r\nend\r\n";

struct TEvents {
  std::vector<std::string> errors;
  std::vector<TEmailState> errorStates;
  std::vector<float> progress;
  std::vector<std::string> downloads;  // the message at each OnDownLoadEmail
  std::vector<std::string> parsedSubjects;
  std::vector<std::pair<TEmailState, std::string>> simple;
  int loggedIn = 0;
  int begins = 0;
};

class Pop3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<TPop3TestServer>();
    server->Replies = {
        {"USER alice", "+OK\r\n"},
        {"PASS s3cret-pw", "+OK logged in\r\n"},
        {"NOOP", "+OK\r\n"},
        {"LIST", "+OK 2 messages\r\n1 " + std::to_string(kMessage.size()) + "\r\n2 30\r\n.\r\n"},
        {"RETR 1", "+OK message follows\r\n" + Stuffed(kMessage)},
    };
    pop = MakeComponent();
  }

  std::unique_ptr<TKvPop3> MakeComponent() {
    auto p = std::make_unique<TKvPop3>();
    p->SetPop3Host("127.0.0.1");
    p->SetPop3Port(server->Port());
    p->SetUserName("alice");
    p->SetPassword("s3cret-pw");
    // Long enough for a first TLS handshake or a batch of thousands of commands on a busy
    // machine; a case about the time-out sets its own.
    p->SetTimeOutInterValue(30);
    TKvPop3* raw = p.get();
    p->OnError = [this, raw](QObject*, const std::string& text) {
      ev.errors.push_back(text);
      ev.errorStates.push_back(raw->State());
    };
    p->OnProgress = [this](QObject*, float v) { ev.progress.push_back(v); };
    // The message as the component delivered it: in test.mht, or kept in its buffer when
    // the file could not be written.
    p->OnDownLoadEmail = [this, raw](QObject*, TKvMIMEParser& parser) {
      const std::string& kept = raw->MailStream().Data;
      ev.downloads.push_back(kept.empty() ? ReadFile("test.mht") : kept);
      ev.parsedSubjects.push_back(parser.Header().GetSubject());
    };
    p->OnReciveSimpleData = [this](QObject*, TEmailState s, const std::string& d) {
      ev.simple.emplace_back(s, d);
    };
    p->OnUserLogedIn = [this](QObject*) { ++ev.loggedIn; };
    p->OnBeginDownLoadEmail = [this](QObject*) { ++ev.begins; };
    return p;
  }

  // Waits until the component is idle again after a download, or `ms` pass.
  bool WaitIdle(int ms = 5000) {
    return PumpUntil([this] { return pop->State() != ES_DownLoadEmail; }, ms);
  }
  // Lets the server read what the client sent.
  void Settle() { Pump(30); }

  std::unique_ptr<TPop3TestServer> server;
  std::unique_ptr<TKvPop3> pop;
  TEvents ev;
};

std::string ReadFile(const std::string& path);

}  // namespace kv::test
