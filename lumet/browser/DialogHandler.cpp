#include "lumet/browser/DialogHandler.h"

#include <QDir>
#include <QFileDialog>
#include <QWebEnginePage>

namespace lumet {

bool DialogHandler::OnQuery(
    QWebEnginePage* browser, qint64, const QString& request, bool, QSharedPointer<MessageRouter::Callback> callback)
{
    if (!request.startsWith(queryPrefix))
        return false;
    if (!m_state)
        m_state = QSharedPointer<DialogState>::create();
    m_state->dialogOpen = true;

    // Not modal to the application: the client goes on while the player looks for a folder.
    auto* dialog = new QFileDialog(browser ? browser->view() : nullptr, dialogTitle, m_state->lastFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog holds the state and the callback, so both outlive this handler while it is open.
    QSharedPointer<DialogState> state = m_state;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, state, callback](int result) {
        const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        callback->Success(dismissed(*state, chosen));
        state->dialogOpen = false;
    });
    dialog->open();
    return true;
}

QString DialogHandler::dismissed(DialogState& state, const QStringList& chosen)
{
    if (!chosen.isEmpty()) {
        QString folder = QDir::toNativeSeparators(chosen.first());
        if (!folder.endsWith(QDir::separator()))
            folder += QDir::separator();
        state.lastFolder = folder;
    }
    QStringList answer;
    for (const QString& path : chosen)
        answer << QDir::toNativeSeparators(path);
    return answer.join(pathSeparator);
}

}
