// The least a Qt program does to show a page in QtWebEngine: what the client's start to its first frame is
// measured against. Loads the page from disk in a window of the client's first size and prints "drawn" when the
// page says it has drawn its first frame.
//
//   bench_BrowserStart_bare <page file>

#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>

namespace {

class Page : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        if (message == QLatin1String("front end drawn")) {
            std::puts("drawn");
            std::fflush(stdout);
        }
    }
};

}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    QWebEngineView view;
    view.setPage(new Page(&view));
    view.resize(1000, 690);
    view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    view.show();
    const int result = application.exec();
    delete view.page();
    return result;
}
