#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class TaskDialog;

// Answers the task dialogs that open while it lives, as a user would. Task dialogs are modal: the call that
// shows one returns only once it is closed, so the driver acts from inside the dialog's own event loop. It notes
// what each dialog shows when it opens, then acts on it with the next of the given actions (Escape once they run
// out); a dialog that is still open after an action gets the next one.
class DialogDriver : public QObject
{
public:
    // The ways to close a dialog without a choice; any other action presses the button of that id.
    enum Action {
        PressEscape = 0,
        // What the window manager's close button does.
        CloseWindow = -1,
    };

    // What a dialog showed when it opened.
    struct Seen
    {
        QString title;
        QString mainInstruction;
        QString content;
        QList<int> buttonIds;
        QStringList buttonTexts;
        int defaultButtonId = 0;
        // The ids of the buttons that ask for administrator rights.
        QList<int> elevated;
        QString expandedInformation;
        QString collapsedControlText;
    };

    explicit DialogDriver(QList<int> actions = {});
    ~DialogDriver() override;

    QList<Seen> seen;
    // Runs after the first action on each dialog.
    std::function<void()> afterEachDialog;

    // The content of each dialog, in the order they opened.
    QStringList contents() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void actLater(TaskDialog* dialog);
    void act(const QPointer<TaskDialog>& dialog);

    QList<int> m_actions;
    QList<QPointer<TaskDialog>> m_opened;
    QList<QPointer<TaskDialog>> m_answered;
};
