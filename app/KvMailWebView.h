// The message view: a QWebEngineView locked down for hostile mail. Page scripts,
// plugins and storage are off, no request leaves it but cid:, data: and about:, it never
// navigates away from the blank page it starts on, and links open in the desktop's
// browser only when the user clicks them.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KvMailDisplay.h"

class QWebEngineProfile;

namespace kv {

// Registers the cid: scheme and, for root only, turns the renderer sandbox off (it
// refuses to start as root otherwise). Must run before the QApplication exists.
void PrepareWebEngine();

// The links a click may hand to the desktop: http, https and mailto; no other scheme.
bool IsOpenableLink(const QUrl& url);

// Blocks every request whose scheme is not cid, data or about.
class TKvRequestBlocker : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
 signals:
  void Blocked(const QUrl& url);
};

// Serves cid: URLs from the inline parts of the message shown, from memory.
class TKvCidSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  // The inline parts of the next message shown; each call starts a new generation.
  void SetResources(const std::vector<TInlineResource>& resources);
  unsigned Generation() const { return FGeneration; }
  void requestStarted(QWebEngineUrlRequestJob* job) override;
 signals:
  // A cid: URL was asked for; `found` tells whether the message has that part.
  void Requested(const QString& contentId, bool found);

 private:
  struct TResource {
    QByteArray ContentType;
    std::shared_ptr<const std::string> Data;  // the part's own bytes, served without a copy
  };
  QHash<QString, TResource> FResources;
  unsigned FGeneration = 0;
};

class TKvMailPage : public QWebEnginePage {
  Q_OBJECT
 public:
  TKvMailPage(QWebEngineProfile* profile, QObject* parent);
  // Called with a link the user clicked (http, https or mailto only).
  std::function<void(const QUrl&)> OnOpenLink;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

class TKvMailWebView : public QWebEngineView {
  Q_OBJECT
 public:
  explicit TKvMailWebView(QWidget* parent);
  ~TKvMailWebView() override;

  // Replaces the body's inner HTML; before the blank page has loaded, the last such
  // request is kept and applied when it has.
  void SetBody(const QString& innerHtml);
  // The same for the pieces of a message, laid out as BuildBodyHtml does, in stages: the
  // first pieces at once, the rest appended a chunk at a time, each once the page has
  // taken the one before, so that the first screenful paints while the rest is laid out.
  // A new body drops what is left of the one before.
  void ShowPieces(std::vector<TBodyPiece> pieces);
  void SetResources(const std::vector<TInlineResource>& resources);
  bool Ready() const { return FReady; }
  // The whole of the last body asked for is in the page.
  bool FullyShown() const { return FFullyShown; }

  TKvMailPage* MailPage() const { return FPage.get(); }
  TKvRequestBlocker* Blocker() const { return FBlocker.get(); }
  TKvCidSchemeHandler* CidHandler() const { return FCidHandler.get(); }
  // Where clicked links go; QDesktopServices::openUrl unless replaced (tests).
  std::function<void(const QUrl&)> OnOpenLink;

 signals:
  // The pointer is over a link ("" when it left it); the view's tool tip shows the URL.
  void LinkHovered(const QString& url);
  // The last body asked for is wholly in the page (`applied` false: the page had no
  // body). Once per body; a body replaced before it was wholly in raises none.
  void BodyReplaced(bool applied);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void SendChunk();
  void SendSlice();
  void Run(const QString& script);  // a step of the body being shown
  void Answered(int state);         // the page's answer to that step

  // Declared in this order so that the page goes before its profile, and the profile
  // before the handlers it points to.
  std::unique_ptr<TKvRequestBlocker> FBlocker;
  std::unique_ptr<TKvCidSchemeHandler> FCidHandler;
  std::unique_ptr<QWebEngineProfile> FProfile;
  std::unique_ptr<TKvMailPage> FPage;
  bool FReady = false;
  // The body being shown: SetBody's markup or the pieces not yet sent, which of its chunks
  // comes next, the cid: generation its URLs are tagged with, and its number, so that the
  // answer to a dropped body's chunk is known for what it is.
  std::optional<QString> FPendingHtml;
  std::deque<TBodyPiece> FPieces;
  bool FBoxed = false;  // a body of many pieces (see BuildBodyHtml)
  // The first piece is a big HTML one going in by slices: where they end, the next one.
  bool FSlicing = false;
  std::vector<std::size_t> FCuts;
  std::size_t FSlice = 0;
  bool FUnsent = false;
  bool FFirstChunk = true;
  unsigned FBodyGeneration = 0;
  unsigned FBodySerial = 0;
  bool FFullyShown = false;
};

}  // namespace kv
