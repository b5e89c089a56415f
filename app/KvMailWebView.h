// The message view: a QWebEngineView locked down for hostile mail. Page scripts,
// plugins, cookies and storage are off, no request leaves it but cid:, data: and about:
// (and, once the user asks for them, the message's remote pictures and style sheets), it
// never navigates away from the blank page it starts on, and links open in the desktop's
// browser only when the user clicks them.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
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
#include "KvWindowText.h"

class QWebEngineProfile;

namespace kv {

// An HTML piece this large (one part of megabytes) goes into the page in slices, or in
// batches of its nodes (see TKvMailWebView::ShowPieces); the window asks for such a part's
// text as a reader (TShowOptions::HtmlReaderFrom), so that it is never whole in memory.
inline constexpr std::size_t kBigPieceBytes = 256 * 1024;

// Registers the cid: scheme and, for root only, turns the renderer sandbox off (it
// refuses to start as root otherwise). Must run before the QApplication exists.
void PrepareWebEngine();

// The links a click may hand to the desktop: http, https and mailto; no other scheme.
bool IsOpenableLink(const QUrl& url);

// Remote content the user may let in for one message: GET requests over http or https
// for pictures, style sheets and the fonts a style sheet names. Frames, media, prefetches,
// pings, workers and every navigation stay out whatever the user chose.
bool IsRemoteContent(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type,
                     const QByteArray& method);

// Blocks every request whose scheme is not cid, data or about; remote content passes
// while SetRemoteAllowed(true) holds.
class TKvRequestBlocker : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  void SetRemoteAllowed(bool allowed) { FRemoteAllowed = allowed; }
  bool RemoteAllowed() const { return FRemoteAllowed; }
 signals:
  void Blocked(const QUrl& url);
  // A blocked request that "显示远程内容" would have let through.
  void RemoteBlocked(const QUrl& url);

 private:
  bool FRemoteAllowed = false;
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
    TPartBytes Content;  // a share of the message's bytes, decoded when the page asks
    // What was decoded, kept for the page while the message is shown.
    std::shared_ptr<const std::string> Decoded;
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

  // Shows the next message's body: replaces the body's inner HTML; before the blank page
  // has loaded, the last such request is kept and applied when it has. Remote content is
  // blocked again from here on.
  void SetBody(const QString& innerHtml);
  // The same for the pieces of a message, laid out as BuildBodyHtml does, in stages: the
  // first pieces at once, the rest appended a chunk at a time, each once the page has
  // taken the one before, so that the first screenful paints while the rest is laid out.
  // A new body drops what is left of the one before.
  void ShowPieces(std::vector<TBodyPiece> pieces);
  // Lets the shown message's remote content in (IsRemoteContent) until the next body: the
  // body is shown again in a fresh page so that what was refused is asked for anew.
  void AllowRemoteContent();
  // The shown message asked for remote content and it was refused.
  bool RemoteBlocked() const { return FRemoteBlocked; }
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
  // RemoteBlocked() changed: true at the shown message's first refused remote request,
  // false when another message is shown or its remote content is let in.
  void RemoteBlockedChanged(bool blocked);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // What SetBody and ShowPieces share: a new body, in a fresh page when the last one let
  // remote content in (a new document keeps nothing of what the last one fetched).
  void StartBody();
  void LoadFreshPage();
  // The shown body once more, in a fresh page: taken back from the page when it is whole.
  void ShowAgain();
  void SetRemoteBlocked(bool blocked);
  void SendChunk();
  // Reads the big piece in front until the next slice's end is known; false: the text has
  // no cut at all, and it is in the piece's Text now.
  bool ReadToNextCut();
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
  // The first piece is a big HTML one going in by slices, cut as its text is read: the
  // cuts found and not yet sent, the slices sent, how much of the text is read (FRead) and
  // sent (FSent); of a piece read from its Reader, the text read and not yet sent.
  bool FSlicing = false;
  std::optional<THtmlCutter> FCutter;
  std::deque<std::size_t> FCuts;
  std::size_t FSlice = 0;
  std::size_t FRead = 0;
  std::size_t FSent = 0;
  bool FReadAll = false;
  std::string FUnsentText;
  bool FUnsent = false;
  bool FFirstChunk = true;
  unsigned FBodyGeneration = 0;
  unsigned FBodySerial = 0;
  bool FFullyShown = false;
  bool FRemoteBlocked = false;
  bool FShowAgainWhenShown = false;  // remote content was let in before the body was whole
};

}  // namespace kv
