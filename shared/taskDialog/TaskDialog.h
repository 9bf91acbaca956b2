#pragma once

#include <QDialog>
#include <QString>
#include <QVector>

class QAbstractButton;

// A task dialog: title, error icon, a main instruction above the content, the choices as command links (one id
// space across all dialogs) and a footer that expands to further information. Shown modal, without a parent
// window, in the calling thread.
class TaskDialog : public QDialog
{
    Q_OBJECT
public:
    struct Button
    {
        int id = 0;
        QString text;
        // The choice asks for administrator rights.
        bool elevationRequired = false;
    };

    struct Config
    {
        QString windowTitle;
        QString mainInstruction;
        QString content;
        QVector<Button> buttons;
        // The focused choice; when no button carries it, the first one is.
        int defaultButtonId = 0;
        // The result when the dialog is closed without a choice (Escape, the window's close button).
        int cancelButtonId = 0;
        QString expandedInformation;
        QString collapsedControlText;
        QString expandedControlText;
    };

    // The property that holds a command link's id, for whoever drives the dialog (tests, accessibility tools).
    static const char* const buttonIdProperty;
    static const char* const elevationRequiredProperty;

    explicit TaskDialog(const Config& config);

    // The id of the pressed button; the cancel id while none was pressed.
    int pressedButtonId() const { return m_pressedButtonId; }

    // Shows the dialog until it is closed and gives the pressed id in *pressedButtonId. Returns 0, or -1 when no
    // dialog can be shown: the process has no widget application, or the caller is not its GUI thread.
    static int run(const Config& config, int* pressedButtonId);
    static bool canShow();

private:
    void press(int id);

    int m_pressedButtonId = 0;
};
