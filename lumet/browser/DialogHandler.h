#pragma once

#include "lumet/browser/MessageRouter.h"

#include <QSharedPointer>
#include <QString>

namespace lumet {

// Answers the page's "Dialog." queries with a folder chosen in the folder dialog. Each query opens a dialog (it
// does not wait for one already open) that starts in the folder chosen last; the answer is the chosen folders
// joined with "|", or the empty text when the dialog was cancelled. A cancelled dialog keeps the last folder.
class DialogHandler : public MessageRouter::Handler
{
public:
    // What the dialogs of one handler share; it lives on while a dialog is open, also after the handler.
    struct DialogState
    {
        int selectedFilter = 0;
        QString lastFolder;
        bool dialogOpen = false;
    };

    bool OnQuery(QWebEnginePage* browser,
        qint64 queryId,
        const QString& request,
        bool persistent,
        QSharedPointer<MessageRouter::Callback> callback) override;

    QSharedPointer<DialogState> state() const { return m_state; }

    static inline const QString queryPrefix = QStringLiteral("Dialog.");
    static inline const QString dialogTitle = QStringLiteral(" ");
    static inline const QString pathSeparator = QStringLiteral("|");

    // The answer to a dialog that ended with these folders; the first becomes the state's last folder (with a
    // trailing separator).
    static QString dismissed(DialogState& state, const QStringList& chosen);

private:
    QSharedPointer<DialogState> m_state;
};

}
