/*
 * Builds a modal error dialog from a Config and reports which choice ended it. The constructor
 * lays out the texts, one command link per button and the optional expandable footer. A click goes
 * through press, which stores the id and accepts; Escape and the close button go through reject,
 * which a dialog that is not closable ignores. run ties this together: it checks canShow, executes
 * the dialog and hands the id back.
 */
#include "shared/taskDialog/TaskDialog.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>

const char* const TaskDialog::buttonIdProperty = "taskDialogButtonId";
const char* const TaskDialog::elevationRequiredProperty = "taskDialogElevationRequired";

namespace {
constexpr int iconSize = 32;
// Atomic because canShow() may be asked from any thread while another sets it.
std::atomic<bool> displayAvailable { true };
}

TaskDialog::TaskDialog(const Config& config)
    : QDialog(nullptr)
    , m_closable(config.closable)
{
    setWindowTitle(config.windowTitle);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Only takes away the button; Escape and other close requests are stopped in reject().
    if (!m_closable)
        setWindowFlag(Qt::WindowCloseButtonHint, false);

    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    header->addWidget(icon);
    auto* texts = new QVBoxLayout;
    auto* mainInstruction = new QLabel(config.mainInstruction, this);
    mainInstruction->setObjectName(QStringLiteral("mainInstruction"));
    QFont instructionFont = mainInstruction->font();
    instructionFont.setBold(true);
    // A quarter larger than the normal font: 10 points become 12.5.
    instructionFont.setPointSizeF(instructionFont.pointSizeF() * 1.25);
    mainInstruction->setFont(instructionFont);
    mainInstruction->setWordWrap(true);
    // Shown literally, so that characters such as "<" in a message are not taken for markup.
    mainInstruction->setTextFormat(Qt::PlainText);
    texts->addWidget(mainInstruction);
    auto* content = new QLabel(config.content, this);
    content->setObjectName(QStringLiteral("content"));
    content->setWordWrap(true);
    content->setTextFormat(Qt::PlainText);
    texts->addWidget(content);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    QCommandLinkButton* firstButton = nullptr;
    QCommandLinkButton* defaultButton = nullptr;
    for (const Button& button : config.buttons) {
        auto* link = new QCommandLinkButton(button.text, this);
        link->setObjectName(QStringLiteral("taskDialogButton%1").arg(button.id));
        link->setProperty(buttonIdProperty, button.id);
        link->setProperty(elevationRequiredProperty, button.elevationRequired);
        // Where the icon theme has no such icon, the link keeps the one it already has.
        if (button.elevationRequired)
            link->setIcon(QIcon::fromTheme(QStringLiteral("security-high"), link->icon()));
        // The id is captured by value, because the button belongs to the Config, which need not
        // outlive the constructor.
        connect(link, &QAbstractButton::clicked, this, [this, id = button.id] { press(id); });
        layout->addWidget(link);
        if (!firstButton)
            firstButton = link;
        // If several buttons carry the default id, the first of them wins.
        if (button.id == config.defaultButtonId && !defaultButton)
            defaultButton = link;
    }
    if (!defaultButton)
        defaultButton = firstButton;
    // Still null when the config has no buttons; such a dialog can end only through reject().
    if (defaultButton) {
        defaultButton->setDefault(true);
        defaultButton->setFocus();
    }

    if (!config.expandedInformation.isEmpty()) {
        auto* toggle = new QToolButton(this);
        toggle->setObjectName(QStringLiteral("expandControl"));
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setCheckable(true);
        toggle->setAutoRaise(true);
        auto* expanded = new QLabel(config.expandedInformation, this);
        expanded->setObjectName(QStringLiteral("expandedInformation"));
        expanded->setWordWrap(true);
        expanded->setTextFormat(Qt::PlainText);
        expanded->setTextInteractionFlags(Qt::TextSelectableByMouse);
        expanded->setVisible(false);
        // Keeps its own copy of the config, since it runs on later clicks, when the caller's
        // object may be gone.
        auto showExpanded = [toggle, expanded, config](bool on) {
            toggle->setArrowType(on ? Qt::UpArrow : Qt::DownArrow);
            toggle->setText(on ? config.expandedControlText : config.collapsedControlText);
            expanded->setVisible(on);
        };
        // Called once by hand, as toggled is emitted only on a change and the control would
        // otherwise start without text and arrow.
        showExpanded(false);
        connect(toggle, &QToolButton::toggled, this, showExpanded);
        layout->addWidget(toggle, 0, Qt::AlignLeft);
        layout->addWidget(expanded);
    }
}

void TaskDialog::press(int id)
{
    // Stored before accept(), which emits its signals at once, so that their receivers already
    // read the right id.
    m_pressedButtonId = id;
    accept();
}

void TaskDialog::reject()
{
    if (m_closable)
        QDialog::reject();
}

bool TaskDialog::canShow()
{
    const QCoreApplication* application = QCoreApplication::instance();
    // The cast gives null both without an application and for one without widgets, so the thread
    // is asked only of an existing application.
    return displayAvailable && qobject_cast<const QApplication*>(application)
        && QThread::currentThread() == application->thread();
}

void TaskDialog::setDisplayAvailable(bool available)
{
    displayAvailable = available;
}

int TaskDialog::run(const Config& config, int* pressedButtonId)
{
    // On this path *pressedButtonId is left untouched, so the caller has to check the result or
    // set a value beforehand.
    if (!canShow())
        return -1;
    TaskDialog dialog(config);
    dialog.exec();
    // Callers that need no answer may pass null.
    if (pressedButtonId)
        *pressedButtonId = dialog.pressedButtonId();
    return 0;
}

#include "moc_TaskDialog.cpp"
