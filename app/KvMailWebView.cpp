#include "KvMailWebView.h"

#include <unistd.h>

#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QToolTip>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <cstdlib>

#include "KvMailDisplay.h"
#include "KvPlainText.h"
#include "KvTextReader.h"
#include "KvWindowText.h"

namespace kv {

void PrepareWebEngine() {
  static bool done = false;
  if (done) return;
  done = true;
  // WebEngine refuses to start as root with its renderer sandbox on; only then is it
  // switched off. Everyone else keeps it.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The view shows still pages without scripts: drawn in software, its frames reach the
  // window with no GL context between. Without a GPU (a virtual machine, a remote desktop)
  // that context is a software one whose shader compiles hold the window's thread: the
  // empty window came up 0.1-0.15 s later and each message's first paint waited for them
  // (docs/performance.md). A backend the user names in the environment still wins.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
      qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QWebEngineUrlScheme cid("cid");
  cid.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  // Secure only: a local scheme may not be loaded from about:blank.
  cid.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(cid);
}

bool IsOpenableLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

namespace {

// Only types an <img> or a style sheet can use; anything else is served as bytes so
// that a hostile part cannot pass itself off as a document.
QByteArray ServedType(const std::string& contentType) {
  QByteArray type = QByteArray::fromStdString(contentType).toLower();
  const qsizetype semi = type.indexOf(';');
  if (semi >= 0) type.truncate(semi);
  type = type.trimmed();
  static const QByteArray allowed = "abcdefghijklmnopqrstuvwxyz0123456789.+-";
  const qsizetype slash = type.indexOf('/');
  bool wellFormed = slash > 0 && slash + 1 < type.size();
  for (char c : type) {
    if (c != '/' && !allowed.contains(c)) wellFormed = false;
  }
  if (wellFormed && type.count('/') == 1 &&
      (type.startsWith("image/") || type.startsWith("font/") || type == "text/css")) {
    return type;
  }
  return "application/octet-stream";
}

// A cid: answer read straight from bytes that `owner` keeps alive while the page reads them.
class TSharedBytesBuffer : public QBuffer {
 public:
  TSharedBytesBuffer(std::shared_ptr<const void> owner, std::string_view bytes, QObject* parent)
      : QBuffer(parent), FOwner(std::move(owner)) {
    setData(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
  }

 private:
  std::shared_ptr<const void> FOwner;
};

// How many pieces go to the page at a time: few in the first chunk, so that the first
// screenful paints at once, then large ones (a chunk ends at whichever limit comes first).
// Each chunk costs the page a layout of the whole body so far, not only of what it adds
// (262 pieces after 4,000 took 0.1 s): the fewer chunks the sooner the body is whole. A
// chunk of 5,000 pieces or 4 MiB keeps the page's step near a quarter of a second, so that
// it still answers the user between them.
constexpr std::size_t kFirstChunkBytes = 16 * 1024;
constexpr std::size_t kFirstChunkPieces = 24;
constexpr std::size_t kChunkBytes = 4 * 1024 * 1024;
constexpr std::size_t kChunkPieces = 5000;
// The slices of a big HTML piece (see SendSlice): each one's script is about twice its size.
constexpr std::size_t kSliceBytes = 512 * 1024;

}  // namespace

bool IsRemoteContent(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type,
                     const QByteArray& method) {
  using I = QWebEngineUrlRequestInfo;
  const QString scheme = url.scheme().toLower();
  return (scheme == u"http" || scheme == u"https") && method == "GET" &&
         (type == I::ResourceTypeImage || type == I::ResourceTypeStylesheet ||
          type == I::ResourceTypeFontResource);
}

void TKvRequestBlocker::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  const QString scheme = url.scheme().toLower();
  if (scheme == u"cid" || scheme == u"data" || scheme == u"about") return;
  const bool remote = IsRemoteContent(url, info.resourceType(), info.requestMethod());
  if (remote && FRemoteAllowed) return;
  info.block(true);
  emit Blocked(url);
  if (remote) emit RemoteBlocked(url);
}

void TKvCidSchemeHandler::SetResources(const std::vector<TInlineResource>& resources) {
  FResources.clear();
  ++FGeneration;
  for (const TInlineResource& r : resources) {
    const QString id = QString::fromStdString(r.ContentId);
    if (FResources.contains(id)) continue;  // the first part with an id wins
    FResources.insert(id, TResource{ServedType(r.ContentType), r.Content, nullptr});
  }
}

void TKvCidSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  // "cid:GENERATION/CONTENT-ID": the body's cid: URLs carry the number of the message
  // they came with, so a picture never comes from an earlier message.
  const QString path = job->requestUrl().path(QUrl::FullyDecoded);
  const qsizetype slash = path.indexOf(u'/');
  const QString id = slash >= 0 ? path.mid(slash + 1) : path;
  const bool current = slash >= 0 && path.left(slash) == QString::number(FGeneration);
  const auto it = current ? FResources.find(id) : FResources.end();
  if (it == FResources.end()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    emit Requested(id, false);
    return;
  }
  // Bytes sent as they are served from the message's own; others are decoded once.
  std::shared_ptr<const void> owner;
  std::string_view bytes = it->Content.AsIs();
  if (bytes.data() != nullptr) {
    owner = std::make_shared<const TPartBytes>(it->Content);
  } else {
    if (!it->Decoded) it->Decoded = std::make_shared<const std::string>(it->Content.Decode());
    owner = it->Decoded;
    bytes = *it->Decoded;
  }
  auto* buffer = new TSharedBytesBuffer(std::move(owner), bytes, job);  // lives as the job reads
  job->reply(it->ContentType, buffer);
  emit Requested(id, true);
}

TKvMailPage::TKvMailPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) {
            // Never a second window; a link meant for one opens outside when clicked.
            if (request.isUserInitiated() && IsOpenableLink(request.requestedUrl()) && OnOpenLink) {
              OnOpenLink(request.requestedUrl());
            }
          });
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, QWebEnginePage::Feature feature) {
            setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
          });
}

bool TKvMailPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  // Our own loads of the blank page (at start, and for a fresh page); mail content cannot
  // make a typed navigation.
  if (isMainFrame && type == NavigationTypeTyped && url == QUrl(QStringLiteral("about:blank"))) {
    return true;
  }
  // With page scripts off, a link navigation comes from the user's click.
  if (type == NavigationTypeLinkClicked && isMainFrame && IsOpenableLink(url) && OnOpenLink) {
    QMetaObject::invokeMethod(
        this, [this, url] { OnOpenLink(url); }, Qt::QueuedConnection);
  }
  return false;
}

TKvMailWebView::TKvMailWebView(QWidget* parent)
    : QWebEngineView(parent),
      FBlocker(std::make_unique<TKvRequestBlocker>()),
      FCidHandler(std::make_unique<TKvCidSchemeHandler>()),
      FProfile(std::make_unique<QWebEngineProfile>()) {  // no name: off the record
  OnOpenLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  FProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  FProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  FProfile->setSpellCheckEnabled(false);
  FProfile->setUrlRequestInterceptor(FBlocker.get());
  // Off the record keeps cookies in memory for the whole run; remote content let in for one
  // message would carry them to the next. None is stored or sent.
  FProfile->cookieStore()->setCookieFilter(
      [](const QWebEngineCookieStore::FilterRequest&) { return false; });
  connect(FBlocker.get(), &TKvRequestBlocker::RemoteBlocked, this,
          [this](const QUrl&) { SetRemoteBlocked(true); });
  FProfile->installUrlSchemeHandler("cid", FCidHandler.get());
  connect(FProfile.get(), &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });

  QWebEngineSettings* s = FProfile->settings();
  using S = QWebEngineSettings;
  for (S::WebAttribute off : {S::JavascriptEnabled,
                              S::JavascriptCanOpenWindows,
                              S::JavascriptCanAccessClipboard,
                              S::JavascriptCanPaste,
                              S::LocalStorageEnabled,
                              S::LocalContentCanAccessRemoteUrls,
                              S::LocalContentCanAccessFileUrls,
                              S::HyperlinkAuditingEnabled,
                              S::PluginsEnabled,
                              S::FullScreenSupportEnabled,
                              S::ScreenCaptureEnabled,
                              S::WebGLEnabled,
                              S::Accelerated2dCanvasEnabled,
                              S::AutoLoadIconsForPage,
                              S::TouchIconsEnabled,
                              S::AllowRunningInsecureContent,
                              S::AllowGeolocationOnInsecureOrigins,
                              S::AllowWindowActivationFromJavaScript,
                              S::DnsPrefetchEnabled,
                              S::PdfViewerEnabled,
                              S::NavigateOnDropEnabled,
                              S::ErrorPageEnabled,
                              S::FocusOnNavigationEnabled}) {
    s->setAttribute(off, false);
  }
  // A clicked mailto: is a scheme WebEngine does not load itself: with unknown schemes
  // disallowed the click would never reach acceptNavigationRequest. Allowed from a click,
  // it does, and acceptNavigationRequest refuses every scheme but http, https and mailto.
  s->setUnknownUrlSchemePolicy(S::AllowUnknownUrlSchemesFromUserInteraction);

  FPage = std::make_unique<TKvMailPage>(FProfile.get(), nullptr);
  FPage->OnOpenLink = [this](const QUrl& url) {
    if (OnOpenLink) OnOpenLink(url);
  };
  setPage(FPage.get());
  connect(FPage.get(), &QWebEnginePage::linkHovered, this, [this](const QString& url) {
    // The whole address, percent-encoded and with its host in ASCII, so that a look-alike
    // text or host shows for what it is before a click.
    const QString shown = url.isEmpty() ? QString() : QUrl(url).toString(QUrl::FullyEncoded);
    SetPlainToolTip(this, shown);
    if (shown.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(QCursor::pos(), toolTip(), this);
    }
    emit LinkHovered(shown);
  });
  connect(FPage.get(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
    // Only the blank page's own load counts: a refused navigation (meta refresh, a
    // clicked link) also ends in loadFinished, false, and re-applying then would loop.
    if (FReady || !ok) return;
    FReady = true;
    if (FUnsent) SendChunk();
  });
  load(QUrl(QStringLiteral("about:blank")));
}

TKvMailWebView::~TKvMailWebView() {
  // A page that goes answers its scripts still waiting (with nothing): while this view is
  // whole, and as answers to a body no longer shown, so that no signal leaves a view half
  // destroyed.
  ++FBodySerial;
  FPage.reset();
}

void TKvMailWebView::SetBody(const QString& innerHtml) {
  FPieces.clear();
  FPendingHtml = innerHtml;
  StartBody();
}

void TKvMailWebView::ShowPieces(std::vector<TBodyPiece> pieces) {
  FPendingHtml.reset();
  FBoxed = pieces.size() >= kManyPieces;
  FPieces.assign(std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
  StartBody();
}

void TKvMailWebView::StartBody() {
  ++FBodySerial;
  FSlicing = false;
  FCutter.reset();
  FCuts.clear();
  std::string().swap(FUnsentText);
  FBodyGeneration = FCidHandler->Generation();
  FFirstChunk = true;
  FUnsent = true;
  FFullyShown = false;
  FShowAgainWhenShown = false;
  SetRemoteBlocked(false);
  if (FBlocker->RemoteAllowed()) {
    FBlocker->SetRemoteAllowed(false);
    LoadFreshPage();  // it sends the body when it is ready
  } else if (FReady) {
    SendChunk();
  }
}

void TKvMailWebView::AllowRemoteContent() {
  if (FBlocker->RemoteAllowed()) return;
  FBlocker->SetRemoteAllowed(true);
  SetRemoteBlocked(false);
  if (FFullyShown) {
    ShowAgain();
  } else {
    FShowAgainWhenShown = true;  // the pieces still to come would be asked for anyway
  }
}

// The body's pieces are freed as they go into the page, so the page gives the body back:
// no second copy of a large body is kept for a click that seldom comes.
void TKvMailWebView::ShowAgain() {
  QPointer<TKvMailWebView> self(this);
  const unsigned serial = FBodySerial;
  FPage->runJavaScript(QStringLiteral("document.body.innerHTML"),
                       QWebEngineScript::ApplicationWorld, [self, serial](const QVariant& html) {
                         if (!self || serial != self->FBodySerial) return;  // a newer body
                         ++self->FBodySerial;
                         self->FPieces.clear();
                         self->FPendingHtml = html.toString();
                         self->FFirstChunk = true;
                         self->FUnsent = true;
                         self->FFullyShown = false;
                         self->LoadFreshPage();
                       });
}

void TKvMailWebView::LoadFreshPage() {
  if (!FReady) return;  // a blank page is on its way; it sends the body when it is ready
  FReady = false;
  load(QUrl(QStringLiteral("about:blank")));
}

void TKvMailWebView::SetRemoteBlocked(bool blocked) {
  if (FRemoteBlocked == blocked) return;
  FRemoteBlocked = blocked;
  emit RemoteBlockedChanged(blocked);
}

void TKvMailWebView::SetResources(const std::vector<TInlineResource>& resources) {
  FCidHandler->SetResources(resources);
}

// A big piece that cannot be cut goes into the page in batches of its top-level nodes, so
// that its first screenful shows before the rest is laid out.
constexpr int kFirstBatchNodes = 64;
constexpr int kBatchNodes = 4000;

// Runs in the application's world, which works with page scripts off. The body is parsed
// in an inert template first, so that its cid: URLs can be tagged with the message's
// generation before anything loads: the document stays the same from message to message,
// and it would otherwise reuse an earlier message's picture of the same Content-ID.
// Answers false without a body, 1 when the chunk is in, 2 when the page holds more of it
// for kvMore (a big piece: batches of nodes, each in a box laid out only near the screen).
static const char kReplaceBody[] = R"((function (html, tag, append, batch) {
  if (!document.body) return false;
  var t = document.createElement('template');
  t.innerHTML = html;
  var url = /^(\s*)cid:/i, cssUrl = /url\(\s*(['"]?)\s*cid:/gi, srcset = /(^|,)(\s*)cid:/gi;
  var attrs = ['src', 'href', 'xlink:href', 'background', 'poster', 'data', 'longdesc'];
  // Only the elements that name a cid: URL (values as parsed, entities and all): the
  // selector engine finds them far quicker than a look at every element.
  t.content.querySelectorAll('[src*="cid:" i],[*|href*="cid:" i],[background*="cid:" i],' +
      '[poster*="cid:" i],[data*="cid:" i],[longdesc*="cid:" i],[srcset*="cid:" i],' +
      '[style*="cid:" i],style').forEach(function (e) {
    attrs.forEach(function (a) {
      var v = e.getAttribute(a);
      if (v !== null && url.test(v)) e.setAttribute(a, v.replace(url, '$1cid:' + tag + '/'));
    });
    var v = e.getAttribute('srcset');
    if (v !== null) e.setAttribute('srcset', v.replace(srcset, '$1$2cid:' + tag + '/'));
    v = e.getAttribute('style');
    if (v !== null) e.setAttribute('style', v.replace(cssUrl, 'url($1cid:' + tag + '/'));
    if (e.localName === 'style') e.textContent = e.textContent.replace(cssUrl, 'url($1cid:' + tag + '/');
  });
  window.kvRest = null;
  window.kvMore = function (n) {
    var rest = window.kvRest;
    if (!rest || !document.body) return 1;
    var box = document.createElement('div'), chars = 0;
    for (var i = 0; i < n && rest.firstChild; ++i) {
      chars += (rest.firstChild.textContent || '').length;
      box.appendChild(rest.firstChild);
    }
    box.setAttribute('style', 'content-visibility:auto;overflow-x:auto;' +
                     'contain-intrinsic-size:auto ' + Math.ceil(chars / 60 + 1) + 'em');
    document.body.append(box);
    if (rest.firstChild) return 2;
    window.kvRest = null;
    return 1;
  };
  if (!append) {
    document.body.replaceChildren();
    window.scrollTo(0, 0);
  }
  if (batch > 0 && t.content.childNodes.length > batch) {
    window.kvRest = t.content;
    return window.kvMore(batch);
  }
  document.body.append(t.content);
  return 1;
}))";

static bool IsBig(const TBodyPiece& piece) {
  return piece.Html && (piece.Reader != nullptr || piece.Text.size() >= kBigPieceBytes);
}

// The text a big piece is read in, between looks for the next cut.
constexpr std::size_t kReadRunBytes = 64 * 1024;

void TKvMailWebView::SendChunk() {
  // Not setHtml: it fails silently for bodies above about 2 MB. The chunk's markup goes
  // straight into the script's literal, and each piece is let go once it is in.
  if (!FPendingHtml && !FPieces.empty() && IsBig(FPieces.front())) {
    if (!FSlicing) {
      FCutter.emplace(kFirstChunkBytes, kSliceBytes);
      FCuts.clear();
      FSlice = FRead = FSent = 0;
      FReadAll = false;
      FUnsentText.clear();
      FSlicing = true;
    }
    if (ReadToNextCut()) {
      SendSlice();
      return;
    }
  }
  const bool first = FFirstChunk;
  std::size_t count = 0, bytes = 0;
  const std::size_t maxBytes = first ? kFirstChunkBytes : kChunkBytes;
  const std::size_t maxPieces = first ? kFirstChunkPieces : kChunkPieces;
  while (count < FPieces.size() && count < maxPieces && (count == 0 || bytes < maxBytes) &&
         (count == 0 || !IsBig(FPieces[count])))  // a big piece goes on its own
    bytes += FPieces[count++].Text.size();
  if (FPendingHtml) bytes = std::size_t(FPendingHtml->size());
  const bool big = bytes >= kBigPieceBytes && count <= 1;
  QString script;
  const std::size_t room = sizeof kReplaceBody + bytes + bytes / 8 + 256;
  script.reserve(static_cast<qsizetype>(room));
  script += QString::fromUtf8(kReplaceBody);
  script += QStringLiteral("(\"");
  if (FPendingHtml) {
    const QString quoted = kv::JsQuote(*FPendingHtml);
    script += QStringView(quoted).mid(1, quoted.size() - 2);
    FPendingHtml.reset();
  }
  for (std::size_t i = 0; i < count; ++i) {
    AppendPieceLiteral(script, FPieces.front(), first && i == 0, FBoxed);
    FPieces.pop_front();
  }
  script += QStringLiteral("\", \"%1\", %2, %3)")
                .arg(FBodyGeneration)
                .arg(first ? QStringLiteral("false") : QStringLiteral("true"))
                .arg(big ? kFirstBatchNodes : 0);
  FFirstChunk = false;
  FSlicing = false;
  FUnsent = !FPieces.empty();
  Run(script);
}

bool TKvMailWebView::ReadToNextCut() {
  TBodyPiece& piece = FPieces.front();
  std::vector<std::size_t> cuts;
  while (FCuts.empty() && !FReadAll) {
    std::string_view run;
    std::string read;
    if (piece.Reader) {
      read = piece.Reader->Next(kReadRunBytes);
      run = read;
    } else {
      run = std::string_view(piece.Text).substr(FRead, kReadRunBytes);
    }
    if (run.empty()) {
      FCutter->End(cuts);
      FReadAll = true;
    } else {
      FCutter->Add(run, cuts);
      FRead += run.size();
      if (piece.Reader) FUnsentText += read;
    }
    FCuts.insert(FCuts.end(), cuts.begin(), cuts.end());
    cuts.clear();
  }
  if (FSlice > 0 || !FCuts.empty()) return true;
  // Not one cut: the piece goes in whole, as a body that cannot be cut always did.
  if (piece.Reader) {
    piece.Text = std::move(FUnsentText);
    piece.Reader.reset();
  }
  FSlicing = false;
  FCutter.reset();
  return false;
}

// The next slice of a big HTML piece cut where it parses alone (THtmlCutter), each slice in a
// box: the first screenful shows after the first slice, not after the whole piece has gone
// through the script, the page's parser and its layout. A piece read from its Reader is
// read only as far as the next cut, so neither its UTF-8 nor its script is ever whole.
void TKvMailWebView::SendSlice() {
  TBodyPiece& piece = FPieces.front();
  const std::size_t end = FCuts.empty() ? FRead : FCuts.front();
  if (!FCuts.empty()) FCuts.pop_front();
  const std::string_view unsent =
      piece.Reader ? std::string_view(FUnsentText) : std::string_view(piece.Text).substr(FSent);
  QString script;
  const std::size_t room = sizeof kReplaceBody + (end - FSent) * 9 / 8 + 256;
  script.reserve(static_cast<qsizetype>(room));
  script += QString::fromUtf8(kReplaceBody);
  script += QStringLiteral("(\"");
  AppendHtmlSliceLiteral(script, unsent.substr(0, end - FSent), FSlice == 0 && !FFirstChunk);
  script += QStringLiteral("\", \"%1\", %2, 0)")
                .arg(FBodyGeneration)
                .arg(FFirstChunk ? QStringLiteral("false") : QStringLiteral("true"));
  FFirstChunk = false;
  ++FSlice;
  if (piece.Reader) FUnsentText.erase(0, end - FSent);
  FSent = end;
  if (FReadAll && FCuts.empty() && FSent == FRead) {
    FPieces.pop_front();
    FSlicing = false;
    FCutter.reset();
    std::string().swap(FUnsentText);
  }
  FUnsent = !FPieces.empty();
  Run(script);
}

void TKvMailWebView::Run(const QString& script) {
  QPointer<TKvMailWebView> self(this);
  const unsigned serial = FBodySerial;
  FPage->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                       [self, serial](const QVariant& result) {
                         if (!self || serial != self->FBodySerial) return;  // a dropped body
                         self->Answered(result.toInt());
                       });
}

void TKvMailWebView::Answered(int state) {
  if (state == 2) {  // the rest of a big piece, a batch at a time
    Run(QStringLiteral("window.kvMore(%1)").arg(kBatchNodes));
    return;
  }
  if (state == 1 && FUnsent) {
    SendChunk();
    return;
  }
  FPieces.clear();
  FUnsent = false;
  FFullyShown = true;
  if (FShowAgainWhenShown) {
    FShowAgainWhenShown = false;
    ShowAgain();
  }
  emit BodyReplaced(state != 0);
}

void TKvMailWebView::contextMenuEvent(QContextMenuEvent* event) {
  // Copy and Select All only, on text and links alike: the stock menu's back, forward,
  // reload, save and view source have no place in a view of one message.
  QMenu menu(this);
  menu.addAction(FPage->action(QWebEnginePage::Copy));
  menu.addAction(FPage->action(QWebEnginePage::SelectAll));
  menu.exec(event->globalPos());
}

}  // namespace kv
