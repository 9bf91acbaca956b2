/*
 * An application-wide event filter catches the first Show event of each task dialog, records what
 * the dialog displays and queues an action on a zero timer. The timer fires in the dialog's own
 * event loop, where the action is performed. While the dialog stays visible another timer is
 * queued, so each round spends one action. All dialogs share one list of actions, used up from the
 * front.
 */
#include "tests/common/DialogDriver.h"

#include "shared/taskDialog/TaskDialog.h"

#include <QCommandLinkButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

DialogDriver::Seen record(TaskDialog* dialog)
{
    DialogDriver::Seen seen;
    seen.title = dialog->windowTitle();
    seen.mainInstruction = dialog->findChild<QLabel*>(QStringLiteral("mainInstruction"))->text();
    seen.content = dialog->findChild<QLabel*>(QStringLiteral("content"))->text();
    for (QCommandLinkButton* link : dialog->findChildren<QCommandLinkButton*>()) {
        const int id = link->property(TaskDialog::buttonIdProperty).toInt();
        seen.buttonIds.append(id);
        seen.buttonTexts.append(link->text());
        if (link->isDefault())
            seen.defaultButtonId = id;
        if (link->property(TaskDialog::elevationRequiredProperty).toBool())
            seen.elevated.append(id);
    }
    // The two expander widgets are optional: without them findChild() gives null and the fields
    // stay empty.
    if (auto* expanded = dialog->findChild<QLabel*>(QStringLiteral("expandedInformation")))
        seen.expandedInformation = expanded->text();
    if (auto* toggle = dialog->findChild<QToolButton*>(QStringLiteral("expandControl")))
        seen.collapsedControlText = toggle->text();
    return seen;
}

void perform(TaskDialog* dialog, int action)
{
    switch (action) {
    case DialogDriver::PressEscape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        return;
    case DialogDriver::CloseWindow:
        dialog->close();
        return;
    default:
        break;
    }
    // An id that no button carries clicks nothing; the dialog then stays open and act() goes on to
    // the next action.
    for (QCommandLinkButton* link : dialog->findChildren<QCommandLinkButton*>()) {
        if (link->property(TaskDialog::buttonIdProperty).toInt() == action)
            link->click();
    }
}

}

DialogDriver::DialogDriver(QList<int> actions)
    : m_actions(std::move(actions))
{
    // Every dialog is a top-level window: only the application sees them all open.
    QCoreApplication::instance()->installEventFilter(this);
}

DialogDriver::~DialogDriver()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

QStringList DialogDriver::contents() const
{
    QStringList texts;
    for (const Seen& dialog : seen)
        texts.append(dialog.content);
    return texts;
}

bool DialogDriver::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<TaskDialog*>(watched);
        // A dialog hidden and shown again gets a second Show event, which must not be recorded or
        // answered anew. The entries are QPointers, so a deleted dialog's entry turns null and
        // cannot match a new dialog at the same address.
        if (dialog && !m_opened.contains(dialog)) {
            m_opened.append(dialog);
            seen.append(record(dialog));
            actLater(dialog);
        }
    }
    return QObject::eventFilter(watched, event);
}

void DialogDriver::actLater(TaskDialog* dialog)
{
    // The dialog's event loop runs once the showing is done; the action belongs there.
    QTimer::singleShot(0, this, [this, dialog = QPointer<TaskDialog>(dialog)] { act(dialog); });
}

void DialogDriver::act(const QPointer<TaskDialog>& dialog)
{
    // The dialog may have been closed or deleted since the timer was queued; no action is used up
    // then.
    if (!dialog || !dialog->isVisible())
        return;
    const bool first = !m_answered.contains(dialog);
    if (first)
        m_answered.append(dialog);
    // With the actions { 7, CloseWindow } and a dialog that button 7 leaves open, the second round
    // closes it, and the next dialog gets Escape.
    perform(dialog, m_actions.isEmpty() ? PressEscape : m_actions.takeFirst());
    if (first && afterEachDialog)
        afterEachDialog();
    // The action may have deleted the dialog, so the pointer is checked again.
    if (dialog && dialog->isVisible())
        actLater(dialog);
}
