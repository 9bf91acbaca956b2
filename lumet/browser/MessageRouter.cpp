/*
 * Parses the page's messages, offers each query to the handlers and runs the answer in the page as
 * a script call. OnQueryMessage records a query in m_pending and hands the handlers a Callback
 * that carries its id and the current generation. Answers come back through answer(), which
 * delivers one only while its entry and generation are still current. A cancellation removes one
 * entry; a navigation or an ended renderer clears them all and moves the generation on.
 */
#include "lumet/browser/MessageRouter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>
#include <optional>

namespace lumet {

namespace {

const QString idKey = QStringLiteral("id");
const QString requestKey = QStringLiteral("request");
const QString persistentKey = QStringLiteral("persistent");

// The page numbers its queries from 1; anything else is not one of its ids.
std::optional<qint64> queryIdOf(const QJsonObject& message)
{
    const QJsonValue id = message.value(idKey);
    // JSON numbers arrive as doubles, so the round trip through qint64 rejects fractions: 3
    // passes, 2.5 becomes 2 and fails, and 0 fails the lower bound.
    if (!id.isDouble() || id.toDouble() < 1 || id.toDouble() != double(qint64(id.toDouble())))
        return std::nullopt;
    return qint64(id.toDouble());
}

std::optional<QJsonObject> objectOf(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

}

MessageRouter::Callback::Callback(MessageRouter* router, qint64 queryId, quint64 generation)
    : m_router(router)
    , m_queryId(queryId)
    , m_generation(generation)
{
}

void MessageRouter::Callback::Success(const QString& response)
{
    if (m_answered || !m_router)
        return;
    m_answered = true;
    m_router->answer(m_queryId, m_generation, true, 0, response);
}

void MessageRouter::Callback::Failure(int errorCode, const QString& errorMessage)
{
    if (m_answered || !m_router)
        return;
    m_answered = true;
    m_router->answer(m_queryId, m_generation, false, errorCode, errorMessage);
}

MessageRouter::MessageRouter(QWebEnginePage* browser)
    : m_browser(browser)
{
}

void MessageRouter::AddHandler(Handler* handler)
{
    // Handlers are raw pointers that the router does not own, so each must be removed before it is
    // destroyed.
    if (handler && std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end())
        m_handlers.push_back(handler);
}

void MessageRouter::RemoveHandler(Handler* handler)
{
    m_handlers.erase(std::remove(m_handlers.begin(), m_handlers.end(), handler), m_handlers.end());
}

void MessageRouter::OnQueryMessage(const QByteArray& json)
{
    const std::optional<QJsonObject> message = objectOf(json);
    const std::optional<qint64> queryId = message ? queryIdOf(*message) : std::nullopt;
    if (!queryId || !message->value(requestKey).isString() || m_pending.count(*queryId)) {
        qWarning() << "Dropped a malformed query of the page:" << json.left(200);
        return;
    }
    const bool persistent = message->value(persistentKey).toBool();
    const QString request = message->value(requestKey).toString();
    // Entered before a handler runs, because a handler may answer inside OnQuery and answer()
    // discards whatever has no entry.
    m_pending.emplace(*queryId, persistent);
    auto callback = QSharedPointer<Callback>::create(this, *queryId, m_generation);
    for (Handler* handler : m_handlers) {
        if (handler->OnQuery(m_browser, *queryId, request, persistent, callback))
            return;
    }
    callback->Failure(unhandledErrorCode, unhandledErrorMessage);
}

void MessageRouter::OnCancelMessage(const QByteArray& json)
{
    const std::optional<QJsonObject> message = objectOf(json);
    const std::optional<qint64> queryId = message ? queryIdOf(*message) : std::nullopt;
    if (!queryId) {
        qWarning() << "Dropped a malformed query cancellation of the page:" << json.left(200);
        return;
    }
    // Erased before the handlers hear of it, so an answer they still send finds no entry. An id
    // without an entry is not announced.
    if (m_pending.erase(*queryId) == 0)
        return;
    for (Handler* handler : m_handlers)
        handler->OnQueryCanceled(m_browser, *queryId);
}

void MessageRouter::OnBeforeBrowse()
{
    dropPending();
}

void MessageRouter::OnRenderProcessTerminated()
{
    dropPending();
}

void MessageRouter::dropPending()
{
    // Callbacks still held by handlers now belong to a page that is gone.
    m_pending.clear();
    // A new query may reuse an old id: a callback for id 1 made in generation 0 is ignored once
    // the generation is 1, even if id 1 is pending again.
    ++m_generation;
}

void MessageRouter::answer(qint64 queryId, quint64 generation, bool success, int errorCode, const QString& text)
{
    const auto pending = m_pending.find(queryId);
    if (generation != m_generation || pending == m_pending.end() || !m_browser)
        return;
    // A persistent query keeps its entry until it is cancelled or dropped.
    if (!pending->second)
        m_pending.erase(pending);
    // The text goes into the script as a JSON string, never as script.
    const QByteArray arguments
        = QJsonDocument(QJsonArray { double(queryId), success, errorCode, text }).toJson(QJsonDocument::Compact);
    // For id 7 answered with "ok" the page calls window.__lumetQueryAnswer(...[7,true,0,"ok"]).
    // Both values go in through one arg call, so a "%1" within the text is not replaced.
    m_browser->runJavaScript(
        QStringLiteral("window.%1 && window.%1(...%2)").arg(answerFunction, QString::fromUtf8(arguments)),
        QWebEngineScript::MainWorld);
}

}

#include "moc_MessageRouter.cpp"
