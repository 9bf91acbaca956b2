#pragma once

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <map>
#include <vector>

class QWebEnginePage;

namespace lumet {

// The browser side of the page's query functions, cefQuery and cefQueryCancel. The page's script (installed by
// the page's handler, in the main frame of the package only) sends each query as JSON text; the router offers it
// to its handlers in the order they were added, and the one that takes it answers later through its callback, by
// running the answer in the page's main frame. A query that no handler takes fails as unhandled. A navigation of
// the main frame and a renderer that ends drop every pending query: their answers reach no page.
class MessageRouter : public QObject
{
    Q_OBJECT
public:
    // The answer of one query; once answered (or dropped) it does nothing.
    class Callback
    {
    public:
        Callback(MessageRouter* router, qint64 queryId, quint64 generation);
        void Success(const QString& response);
        void Failure(int errorCode, const QString& errorMessage);

    private:
        QPointer<MessageRouter> m_router;
        const qint64 m_queryId;
        const quint64 m_generation;
        bool m_answered = false;
    };

    class Handler
    {
    public:
        virtual ~Handler() = default;
        // True when this handler answers the query (now or later) through the callback.
        virtual bool OnQuery(QWebEnginePage* browser,
            qint64 queryId,
            const QString& request,
            bool persistent,
            QSharedPointer<Callback> callback)
            = 0;
        virtual void OnQueryCanceled(QWebEnginePage*, qint64) { }
    };

    explicit MessageRouter(QWebEnginePage* browser);

    void AddHandler(Handler* handler);
    void RemoveHandler(Handler* handler);

    // One message of the page's script: a query ({"id", "request", "persistent"}) or a cancellation ({"id"}).
    // Malformed ones are dropped with a warning.
    void OnQueryMessage(const QByteArray& json);
    void OnCancelMessage(const QByteArray& json);
    // The main frame navigates, or its renderer ended: pending queries are dropped.
    void OnBeforeBrowse();
    void OnRenderProcessTerminated();

    int pendingQueries() const { return int(m_pending.size()); }

    // The failure of a query that no handler takes.
    static constexpr int unhandledErrorCode = -1;
    static inline const QString unhandledErrorMessage = QStringLiteral("Unhandled request");
    // The page-side function that receives answers: (id, success, error code, text).
    static inline const QString answerFunction = QStringLiteral("__lumetQueryAnswer");

private:
    void answer(qint64 queryId, quint64 generation, bool success, int errorCode, const QString& text);
    void dropPending();

    QPointer<QWebEnginePage> m_browser;
    std::vector<Handler*> m_handlers;
    // Pending query id -> whether it is persistent. The generation tells answers of dropped queries apart.
    std::map<qint64, bool> m_pending;
    quint64 m_generation = 0;
};

}
