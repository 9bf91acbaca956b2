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
        // Escape and the window's close button end the dialog without a choice. A dialog whose caller waits for
        // a choice is not closable: only a button ends it.
        bool closable = true;
        QString expandedInformation;
        QString collapsedControlText;
        QString expandedControlText;
    };

    // The property that holds a command link's id, for whoever drives the dialog (tests, accessibility tools).
    static const char* const buttonIdProperty;
    static const char* const elevationRequiredProperty;

    // What pressedButtonId() gives while no button was pressed: the dialog was closed without a choice.
    static constexpr int noButton = 0;

    explicit TaskDialog(const Config& config);

    // The id of the pressed button; noButton while none was pressed.
    int pressedButtonId() const { return m_pressedButtonId; }

    // Ends the dialog without a choice, unless it is not closable (Escape and the close button come here).
    void reject() override;

    // Shows the dialog until it is closed and gives the pressed id (or noButton) in *pressedButtonId. Returns 0,
    // or -1 when no dialog can be shown: the process has no widget application or no display, or the caller is
    // not its GUI thread.
    static int run(const Config& config, int* pressedButtonId);
    static bool canShow();

    // A process started without a display runs on a platform whose windows nobody sees, where a modal dialog
    // would wait forever: with false, every dialog ends at once as one that cannot be shown. True by default.
    static void setDisplayAvailable(bool available);

private:
    void press(int id);

    int m_pressedButtonId = noButton;
    bool m_closable = true;
};
