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
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebEngineProfile;

namespace kv {
struct TInlineResource;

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
    QByteArray Data;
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
  void SetResources(const std::vector<TInlineResource>& resources);
  bool Ready() const { return FReady; }

  TKvMailPage* MailPage() const { return FPage.get(); }
  TKvRequestBlocker* Blocker() const { return FBlocker.get(); }
  TKvCidSchemeHandler* CidHandler() const { return FCidHandler.get(); }
  // Where clicked links go; QDesktopServices::openUrl unless replaced (tests).
  std::function<void(const QUrl&)> OnOpenLink;

 signals:
  // The pointer is over a link ("" when it left it); the view's tool tip shows the URL.
  void LinkHovered(const QString& url);
  // A body replacement has run in the page (`applied` false: the page had no body).
  void BodyReplaced(bool applied);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ApplyBody(const QString& innerHtml);

  // Declared in this order so that the page goes before its profile, and the profile
  // before the handlers it points to.
  std::unique_ptr<TKvRequestBlocker> FBlocker;
  std::unique_ptr<TKvCidSchemeHandler> FCidHandler;
  std::unique_ptr<QWebEngineProfile> FProfile;
  std::unique_ptr<TKvMailPage> FPage;
  bool FReady = false;
  std::optional<QString> FPending;
};

}  // namespace kv
