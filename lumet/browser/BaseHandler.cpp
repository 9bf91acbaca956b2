#include "lumet/browser/BaseHandler.h"

#include "lumet/browser/DialogHandler.h"
#include "lumet/browser/LumetSchemeHandler.h"
#include "lumet/browser/MessageRouter.h"
#include "lumet/common/LumetScheme.h"

#include <QAuthenticator>
#include <QDesktopServices>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <algorithm>
#include <utility>

namespace lumet {

namespace {

// The kinds of message the page's script hands over, after the key.
constexpr QChar webChannelMessage = QLatin1Char('W');
// Web-channel messages sent together: a JSON array of their texts.
constexpr QChar webChannelBatch = QLatin1Char('B');
constexpr QChar queryMessage = QLatin1Char('Q');
constexpr QChar cancelMessage = QLatin1Char('C');
constexpr QChar draggableRegionsMessage = QLatin1Char('D');
constexpr QChar closeMessage = QLatin1Char('X');

// How a web-channel message (JSON, which is a script expression too) reaches the page's transport.
const QString webChannelDeliveryStart = QStringLiteral("qt.webChannelTransport.onmessage({'data': ");
const QString webChannelDeliveryEnd = QStringLiteral("})");
// Several of them in one script. Each is delivered as if alone: one the page's handler throws on still lets the
// others through, and its error reaches the console as an uncaught one.
const QString webChannelBatchStart
    = QStringLiteral("(function (messages) { for (let i = 0; i < messages.length; ++i) { "
                     "try { qt.webChannelTransport.onmessage({'data': messages[i]}); } "
                     "catch (error) { setTimeout(function () { throw error; }); } } })([");
const QString webChannelBatchEnd = QStringLiteral("])");

const QString pageScriptName = QStringLiteral("lumet-page-bridge");
const QStringList outsideSchemes = { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto") };
// What a mail address that goes outside keeps: its recipients, subject and text. Mail programs read other fields
// too, attachments among them, which no page may choose for the player.
const QString mailScheme = QStringLiteral("mailto");
const QStringList mailFields = {
    QStringLiteral("to"), QStringLiteral("cc"), QStringLiteral("bcc"), QStringLiteral("subject"), QStringLiteral("body")
};
// Titles of the page's dialogs.
const QString alertTitle = QStringLiteral("Javascript Alert - ");
const QString confirmTitle = QStringLiteral("Javascript Confirm - ");
const QString promptTitle = QStringLiteral("Javascript Prompt - ");
// What a sub-frame may show besides the package: web pages and the documents the engine makes itself.
const QStringList frameSchemes = { QStringLiteral("http"),
    QStringLiteral("https"),
    QStringLiteral("about"),
    QStringLiteral("data"),
    QStringLiteral("blob") };

// The engine tells a failed load only as such; this is what the host reports for it.
constexpr int failedLoadCode = -2;
const QString failedLoadText = QStringLiteral("The page could not be loaded.");

// A pop-up lives until the stub has seen where it was meant to go; one that never goes anywhere is dropped then.
constexpr int popupLifetimeMs = 60000;
// Whether the window that opened the pop-up is a top window (the main frame of its page).
const QString openedByTopWindowScript = QStringLiteral("window.opener !== null && window.opener === window.opener.top");
// How many addresses a page may open outside within the period.
constexpr int outsideOpensPerPeriod = 5;
constexpr qint64 outsideOpenPeriodMs = 10000;

// The page-side objects. %1 is the page's key, %2 the package's URL prefix, %3 the answer function's name, %4 the
// reporter of the page's draggable areas.
// console.debug is taken before any script of the page runs, so the page cannot reroute it. Each message costs a
// trip to the client: a web-channel message goes at once, and those the page sends after it in the same task follow
// together as one.
const char* const pageScriptSource = R"(// ==UserScript==
// @include %2*
// ==/UserScript==
(function () {
  'use strict';
  const key = '%1';
  const post = console.debug.bind(console);
  const later = window.queueMicrotask.bind(window);
  const stringify = JSON.stringify;
  let outbox = null;
  const transport = {
    send: function (message) {
      if (outbox) {
        outbox.push(String(message));
        return;
      }
      post(key + 'W' + message);
      outbox = [];
      later(function () {
        const batch = outbox;
        outbox = null;
        if (batch.length)
          post(key + 'B' + stringify(batch));
      });
    },
    onmessage: null
  };
  Object.defineProperty(window, 'qt', { value: Object.freeze({ webChannelTransport: transport }) });
  let nextId = 1;
  const pending = new Map();
  Object.defineProperty(window, 'cefQuery', { value: function (query) {
    const id = nextId++;
    pending.set(id, query || {});
    post(key + 'Q' + JSON.stringify({ id: id, request: String(query && query.request),
                                      persistent: !!(query && query.persistent) }));
    return id;
  } });
  Object.defineProperty(window, 'cefQueryCancel', { value: function (id) {
    if (pending.delete(id))
      post(key + 'C' + JSON.stringify({ id: id }));
  } });
  Object.defineProperty(window, '%3', { value: function (id, success, code, text) {
    const query = pending.get(id);
    if (!query)
      return;
    if (!query.persistent)
      pending.delete(id);
    if (success) {
      if (typeof query.onSuccess === 'function')
        query.onSuccess(text);
    } else if (typeof query.onFailure === 'function') {
      query.onFailure(code, text);
    }
  } });
  (%4)(function (areas) { post(key + 'D' + areas); });
  // The package's own close goes through the bridge: the engine's close request does not tell who asked, and a
  // page of another origin reaches the window's native close through "top".
  Object.defineProperty(window, 'close', { value: function () { post(key + 'X'); } });
})();
)";

// Whether the player's last input went to the package's main frame itself, a short while ago: a press or key in
// its document, and its window not left since. A click into a frame takes the focus there and leaves the window; a
// frame that hands the focus back gives it no input of the player's. Kept in a world of the host's own, which the
// page's scripts cannot reach. %1 is the name of the question, %3 how long an input counts, in milliseconds.
const char* const ownInputScriptSource = R"(// ==UserScript==
// @include %2*
// ==/UserScript==
(function () {
  'use strict';
  let lastInput = -Infinity;
  const mark = event => { if (event.isTrusted) lastInput = performance.now(); };
  for (const type of ['pointerdown', 'mousedown', 'touchstart', 'keydown'])
    window.addEventListener(type, mark, true);
  window.addEventListener('blur', event => { if (event.target === window) lastInput = -Infinity; }, true);
  window['%1'] = () => performance.now() - lastInput < %3;
})();
)";
// As long as the engine lets a click of the player's open a pop-up.
constexpr int ownInputLifetimeMs = 5000;
const QString ownInputScriptName = QStringLiteral("lumet-own-input");
const QString ownInputQuestion = QStringLiteral("lumetOwnInput");
const QString askOwnInputScript
    = QStringLiteral("typeof window.%1 === 'function' && window.%1()").arg(ownInputQuestion);

const char* const loadErrorPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>An error occurred</title>
<style>
html, body { margin: 0; height: 100%; background: #1d2938; font-family: sans-serif; color: #e8ecf1; }
.backdrop { position: fixed; inset: 0; display: flex; align-items: center; justify-content: center;
            background: rgba(10, 16, 24, 0.6); }
.box { width: 360px; padding: 32px; border-radius: 8px; background: #26354a; text-align: center;
       box-shadow: 0 8px 32px rgba(0, 0, 0, 0.5); }
.box svg { width: 56px; height: 56px; }
.box h1 { font-size: 20px; font-weight: 600; margin: 16px 0 24px; }
.box a { display: inline-block; padding: 10px 32px; border-radius: 4px; background: #3d7be0; color: #fff;
         text-decoration: none; font-weight: 600; }
.box a:hover { background: #5590f0; }
</style></head>
<body><div class="backdrop"><div class="box" role="alertdialog" aria-labelledby="title">
<svg viewBox="0 0 24 24" aria-hidden="true"><path fill="#f0b429" d="M12 2 1 21h22L12 2zm1 15h-2v2h2v-2zm0-8h-2v6h2V9z"/></svg>
<h1 id="title">An error occurred</h1>
<a href="%1">Reload</a>
</div></div></body></html>
)";

QString loggable(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// A stand-in for a pop-up: it never shows and never loads anything. Where the pop-up was meant to go is opened
// outside instead, when the package's main frame opened it; the pop-up of any other frame goes nowhere.
class PopupStub : public QWebEnginePage
{
public:
    PopupStub(QWebEngineProfile* profile, BaseHandler* opener)
        : QWebEnginePage(profile, opener)
        , m_opener(opener)
    {
        QTimer::singleShot(popupLifetimeMs, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame || m_decided || url == QUrl(QStringLiteral("about:blank")))
            return false;
        m_decided = true;
        if (!BaseHandler::mayOpenOutside(url)) {
            qWarning() << "Refused a pop-up of scheme" << url.scheme();
            deleteLater();
            return false;
        }
        // The pop-up's first document still knows the window that opened it: the package's main frame is a top
        // window, every other frame is not. Asked in a world of the host's own, where no script of the page can
        // have changed what "opener" means.
        const QPointer<PopupStub> self(this);
        runJavaScript(openedByTopWindowScript, QWebEngineScript::ApplicationWorld, [self, url](const QVariant& top) {
            if (!self)
                return;
            if (top.toBool() && self->m_opener)
                self->m_opener->openOutsideBounded(url);
            else
                qWarning() << "Refused a pop-up of a frame other than the package's page, for" << loggable(url);
            self->deleteLater();
        });
        return false;
    }

    // Whatever runs in the stub speaks to nobody.
    void javaScriptAlert(const QUrl&, const QString&) override { }
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

private:
    const QPointer<BaseHandler> m_opener;
    bool m_decided = false;
};

// An address in free text: "scheme://", then everything up to white space or a character that ends a quoted or
// bracketed address; its query or fragment is the part from its first "?" or "#".
const QRegularExpression urlInText(
    QStringLiteral(R"(\b([a-zA-Z][a-zA-Z0-9+.-]*://[^\s?#"'<>()\[\]{}`]*)[?#][^\s"'<>()\[\]{}`]*)"));

}

BaseHandler::BaseHandler(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
    , m_key(QString::number(QRandomGenerator::system()->generate64(), 36)
          + QString::number(QRandomGenerator::system()->generate64(), 36))
    , m_router(std::make_unique<MessageRouter>(this))
    , m_dialogHandler(std::make_unique<DialogHandler>())
{
    m_router->AddHandler(m_dialogHandler.get());
    // The host shows its own error page, and only for the main frame.
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // Scripts open pop-ups only for a click of the player's: the engine blocks the others before they exist.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    installPageScript();
    refuseRequests();
    if (auto* scheme = qobject_cast<const LumetSchemeHandler*>(profile->urlSchemeHandler(LumetScheme::name)))
        connect(scheme, &LumetSchemeHandler::refused, this, &BaseHandler::onSchemeRefused);
    connect(this, &QWebEnginePage::loadFinished, this, &BaseHandler::onLoadFinished);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &BaseHandler::onRenderProcessTerminated);
}

BaseHandler::~BaseHandler()
{
    m_router->RemoveHandler(m_dialogHandler.get());
}

void BaseHandler::installPageScript()
{
    QWebEngineScript script;
    script.setName(pageScriptName);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(
        QString::fromLatin1(pageScriptSource)
            .arg(m_key, LumetScheme::urlPrefix(), MessageRouter::answerFunction, DraggableRegion::reportScript()));
    scripts().insert(script);

    QWebEngineScript ownInput;
    ownInput.setName(ownInputScriptName);
    ownInput.setInjectionPoint(QWebEngineScript::DocumentCreation);
    ownInput.setWorldId(QWebEngineScript::ApplicationWorld);
    ownInput.setRunsOnSubFrames(false);
    ownInput.setSourceCode(QString::fromLatin1(ownInputScriptSource)
                               .arg(ownInputQuestion, LumetScheme::urlPrefix())
                               .arg(ownInputLifetimeMs));
    scripts().insert(ownInput);
}

void BaseHandler::refuseRequests()
{
    connect(this, &QWebEnginePage::authenticationRequired, this, [](const QUrl& url, QAuthenticator* authenticator) {
        qWarning() << "Refused an authentication request of" << loggable(url);
        *authenticator = QAuthenticator();
    });
    connect(this,
        &QWebEnginePage::proxyAuthenticationRequired,
        this,
        [](const QUrl&, QAuthenticator* authenticator, const QString& proxyHost) {
            qWarning() << "Refused a proxy authentication request of" << proxyHost;
            *authenticator = QAuthenticator();
        });
    connect(this, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) { request.reject(); });
    connect(this,
        &QWebEnginePage::registerProtocolHandlerRequested,
        this,
        [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
        setFeaturePermission(origin, feature, PermissionDeniedByUser);
    });
}

bool BaseHandler::isOnPackage(const QUrl& url)
{
    return LumetScheme::isOnPackage(url);
}

bool BaseHandler::mayOpenOutside(const QUrl& url)
{
    return url.isValid() && outsideSchemes.contains(url.scheme().toLower());
}

bool BaseHandler::openOutside(const QUrl& url)
{
    if (!mayOpenOutside(url)) {
        qWarning() << "Refused to open outside:" << url.scheme() << "address";
        return false;
    }
    return QDesktopServices::openUrl(outsideAddress(url));
}

QUrl BaseHandler::outsideAddress(const QUrl& url)
{
    if (url.scheme().compare(mailScheme, Qt::CaseInsensitive) != 0)
        return url;
    QUrlQuery kept;
    const QUrlQuery fields(url.query(QUrl::FullyEncoded));
    for (const auto& [name, value] : fields.queryItems(QUrl::FullyEncoded)) {
        if (mailFields.contains(QUrl::fromPercentEncoding(name.toUtf8()), Qt::CaseInsensitive))
            kept.addQueryItem(name, value);
    }
    QUrl address = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (!kept.isEmpty())
        address.setQuery(kept.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return address;
}

bool BaseHandler::openOutsideBounded(const QUrl& url)
{
    // A page that floods the player's browser is stopped after a few: what a player clicks comes one at a time.
    while (!m_outsideOpens.isEmpty() && m_outsideOpens.head().hasExpired())
        m_outsideOpens.dequeue();
    if (m_outsideOpens.size() >= outsideOpensPerPeriod) {
        qWarning() << "Refused to open outside, too many in a short time:" << loggable(url);
        return false;
    }
    if (!openOutside(url))
        return false;
    m_outsideOpens.enqueue(QDeadlineTimer(outsideOpenPeriodMs));
    return true;
}

QString BaseHandler::withoutQueries(const QString& text)
{
    QString result = text;
    return result.replace(urlInText, QStringLiteral("\\1"));
}

QUrl BaseHandler::loadErrorPageUrl()
{
    const QString page
        = QString::fromLatin1(loadErrorPage).arg(LumetScheme::urlPrefix() + QStringLiteral("index.html"));
    return QUrl(QStringLiteral("data:text/html;base64,") + QString::fromLatin1(page.toUtf8().toBase64()));
}

void BaseHandler::SendWebChannelMessage(const std::string& json)
{
    if (!isOnPackage(url()))
        return;
    const QString message = QString::fromStdString(json);
    if (m_webChannelTurnOpen) {
        m_pendingWebChannelMessages.append(message);
        return;
    }
    // Every script the page runs costs a trip and a compile: an answer goes at once, and what the client says
    // after it in the same turn (a burst of signals) follows in one script.
    runJavaScript(webChannelDeliveryStart + message + webChannelDeliveryEnd, QWebEngineScript::MainWorld);
    m_webChannelTurnOpen = true;
    QMetaObject::invokeMethod(this, &BaseHandler::sendPendingWebChannelMessages, Qt::QueuedConnection);
}

void BaseHandler::sendPendingWebChannelMessages()
{
    m_webChannelTurnOpen = false;
    const QStringList messages = std::exchange(m_pendingWebChannelMessages, QStringList());
    if (messages.isEmpty() || !isOnPackage(url()))
        return;
    runJavaScript(
        webChannelBatchStart + messages.join(QLatin1Char(',')) + webChannelBatchEnd, QWebEngineScript::MainWorld);
}

void BaseHandler::ShowLoadErrorPage()
{
    load(loadErrorPageUrl());
}

void BaseHandler::javaScriptConsoleMessage(
    JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber, const QString& sourceID)
{
    if (message.startsWith(m_key)) {
        // Ours, but only the package's main frame may speak; whatever comes after a navigation is dropped.
        if (isOnPackage(url()) && !handleBridgeMessage(QStringView(message).mid(m_key.size())))
            qWarning() << "Dropped a malformed message of the page's bridge";
        return;
    }
    int hostLevel = ConsoleInfo;
    if (level == WarningMessageLevel)
        hostLevel = ConsoleWarning;
    else if (level == ErrorMessageLevel)
        hostLevel = ConsoleError;
    // What the page says ends in the client's log; the addresses in it lose their queries, which may carry secrets.
    emit consoleMessageReceived(
        hostLevel, withoutQueries(message).toStdString(), withoutQueries(sourceID).toStdString(), lineNumber);
}

bool BaseHandler::handleBridgeMessage(QStringView message)
{
    if (message.isEmpty())
        return false;
    const QChar kind = message.at(0);
    if (kind == webChannelMessage) {
        emit webChannelMessageReceived(message.mid(1).toUtf8().toStdString());
        return true;
    }
    if (kind == webChannelBatch) {
        const QJsonArray batch = QJsonDocument::fromJson(message.mid(1).toUtf8()).array();
        if (batch.isEmpty()
            || !std::all_of(batch.begin(), batch.end(), [](const QJsonValue& value) { return value.isString(); }))
            return false;
        // A message may close the window, and this page with it.
        const QPointer<BaseHandler> alive(this);
        for (auto each = batch.begin(); alive && each != batch.end(); ++each)
            emit webChannelMessageReceived(each->toString().toUtf8().toStdString());
        return true;
    }
    if (kind == queryMessage) {
        m_router->OnQueryMessage(message.mid(1).toUtf8());
        return true;
    }
    if (kind == draggableRegionsMessage) {
        const std::optional<DraggableRegions> regions = DraggableRegion::fromReport(message.mid(1).toUtf8());
        if (!regions)
            return false;
        emit draggableRegionsChanged(*regions);
        return true;
    }
    if (kind == closeMessage) {
        emit closeRequested();
        return true;
    }
    if (kind == cancelMessage) {
        m_router->OnCancelMessage(message.mid(1).toUtf8());
        return true;
    }
    return false;
}

bool BaseHandler::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Sub-frames may show web pages of other origins, which get nothing of the client's; an address that the
    // engine would hand to another program is refused.
    if (!isMainFrame) {
        if (frameSchemes.contains(url.scheme().toLower()) || isOnPackage(url))
            return true;
        qWarning() << "Refused a frame of scheme" << url.scheme();
        return false;
    }
    // The error page is the host's own, and so is the load of the front end that its link asks for. (A page whose
    // origin is none of the package's gets no entry of it.)
    if (type != NavigationTypeTyped && isOnPackage(url) && this->url() == loadErrorPageUrl()) {
        m_refusedNavigation = true;
        QMetaObject::invokeMethod(
            this, [this, url] { load(url); }, Qt::QueuedConnection);
        return false;
    }
    // What the client loads itself (its start page, the error page) goes ahead; the page stays on the package.
    const bool allowed = type == NavigationTypeTyped || isOnPackage(url);
    // The engine reports a refused navigation as a failed load; the page that stays is fine.
    m_refusedNavigation = !allowed;
    if (!allowed) {
        qWarning() << "Refused to leave the package for" << loggable(url);
        if (type == NavigationTypeLinkClicked && mayOpenOutside(url))
            openOutsideForOwnInput(url);
        return false;
    }
    m_router->OnBeforeBrowse();
    m_loadingUrl = url;
    m_loadingSince = QDateTime::currentDateTimeUtc();
    m_pageRuns = false;
    return true;
}

void BaseHandler::openOutsideForOwnInput(const QUrl& url)
{
    // A link that leaves the package goes outside only when the player has just pressed on the package's own page:
    // a frame of another origin moves the top window too, and the engine tells the host nothing of who did.
    const QPointer<BaseHandler> self(this);
    runJavaScript(askOwnInputScript, QWebEngineScript::ApplicationWorld, [self, url](const QVariant& own) {
        if (!self)
            return;
        if (own.toBool())
            self->openOutsideBounded(url);
        else
            qWarning() << "Refused to open outside what the player did not ask the package for:" << loggable(url);
    });
}

void BaseHandler::onSchemeRefused(const QUrl& url)
{
    // The window keeps its page; what the engine reports for the aborted load is no failure of it.
    if (url == m_loadingUrl)
        m_refusedNavigation = true;
}

bool BaseHandler::mayShowDialog(const QUrl& securityOrigin) const
{
    if (isOnPackage(securityOrigin) && isOnPackage(url()))
        return true;
    qWarning() << "Refused a dialog of" << loggable(securityOrigin);
    return false;
}

QString BaseHandler::dialogTitle(const QString& kind) const
{
    // The address may carry what the client passed to the page; a title is no place for it.
    return kind + loggable(url());
}

void BaseHandler::javaScriptAlert(const QUrl& securityOrigin, const QString& message)
{
    if (!mayShowDialog(securityOrigin))
        return;
    QMessageBox box(QMessageBox::Information, dialogTitle(alertTitle), message, QMessageBox::Ok, view());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool BaseHandler::javaScriptConfirm(const QUrl& securityOrigin, const QString& message)
{
    if (!mayShowDialog(securityOrigin))
        return false;
    QMessageBox box(
        QMessageBox::Question, dialogTitle(confirmTitle), message, QMessageBox::Ok | QMessageBox::Cancel, view());
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Ok;
}

bool BaseHandler::javaScriptPrompt(
    const QUrl& securityOrigin, const QString& message, const QString& defaultValue, QString* result)
{
    if (!mayShowDialog(securityOrigin))
        return false;
    QInputDialog dialog(view());
    dialog.setWindowTitle(dialogTitle(promptTitle));
    dialog.setLabelText(message);
    dialog.setTextValue(defaultValue);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *result = dialog.textValue();
    return true;
}

QWebEnginePage* BaseHandler::createWindow(WebWindowType)
{
    return new PopupStub(profile(), this);
}

bool BaseHandler::certificateError(const QWebEngineCertificateError& error)
{
    qWarning() << "Refused a certificate of" << loggable(error.url()) << ":" << error.errorDescription();
    return false;
}

void BaseHandler::onLoadFinished(bool ok)
{
    // The engine may report the page's own load as finished between a refusal and the failure it reports for it:
    // only the next navigation that goes ahead forgets a refusal.
    if (ok) {
        m_pageRuns = true;
        return;
    }
    // The engine sometimes takes a navigation of the page to another program's scheme without asking
    // acceptNavigationRequest, and reports it as a failed load of the page that had loaded, which stays: no failure.
    if (std::exchange(m_refusedNavigation, false) || m_pageRuns)
        return;
    // The same while the page still loads: the dropped navigation ends the page's load, reported as failed, before
    // it has finished. The page has committed and shows.
    if (showsLoadingPage()) {
        qInfo() << "Kept the page whose load another navigation ended:" << loggable(m_loadingUrl);
        return;
    }
    const QUrl failed = m_loadingUrl.isEmpty() ? requestedUrl() : m_loadingUrl;
    emit consoleMessageReceived(ConsoleError,
        (loadErrorPrefix + failedLoadText).toStdString(),
        // Queries may carry secrets, and the client logs what its pages say.
        loggable(failed).toStdString(),
        failedLoadCode);
    if (failed.scheme() != QStringLiteral("data"))
        ShowLoadErrorPage();
}

bool BaseHandler::showsLoadingPage() const
{
    // The engine stamps the history entry that the main frame shows each time a document commits to it; a navigation
    // that fails before it commits leaves the entry of the page before, stamped earlier (the same address loaded
    // again included). A page of the package commits only when the package has it; a page elsewhere may be its
    // server's error answer (a 404), which commits, is reported as failed, and still gets the error page.
    const QWebEngineHistoryItem shown = history()->currentItem();
    return shown.isValid() && m_loadingSince.isValid() && shown.url() == m_loadingUrl && isOnPackage(shown.url())
        && shown.lastVisited() >= m_loadingSince;
}

void BaseHandler::onRenderProcessTerminated(RenderProcessTerminationStatus status, int exitCode)
{
    qWarning() << "The page's renderer ended, status" << int(status) << "exit code" << exitCode;
    m_router->OnRenderProcessTerminated();
    // Not from inside the engine's report: loading starts a new renderer.
    QTimer::singleShot(0, this, &BaseHandler::ShowLoadErrorPage);
}

}

#include "moc_BaseHandler.cpp"
