#include "client/modules/patching/actions/FileWorkAction.h"

#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/FileSystemPool.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/IOExceptions.h"

namespace Modules::Patching {

FileWorkAction::FileWorkAction(QObject* parent)
    : PatchEntryAction(parent)
{
}

FileWorkAction::~FileWorkAction()
{
    // Whoever tears a run down goes on with the game folder next (an uninstallation removes it): the work must
    // be over by then.
    m_work.waitForFinished();
}

void FileWorkAction::execute()
{
    m_inTurn = true;
    if (m_aheadOutcome) {
        // Begun ahead only while no earlier action touches the path (the executor sees to that), and it only reads:
        // what it found stands.
        onWorkFinished(*std::exchange(m_aheadOutcome, std::nullopt));
        return;
    }
    if (m_working)
        return;
    startWork();
}

bool FileWorkAction::canPrepareAhead() const
{
    return readsOnly();
}

void FileWorkAction::prepareAhead()
{
    if (m_inTurn || m_aheadOutcome || m_working)
        return;
    startWork();
}

bool FileWorkAction::readsOnly() const
{
    return false;
}

void FileWorkAction::startWork()
{
    m_working = true;
    const Job job { baseDirectory().absolutePath(), patchEntry().filename, work(), leavesLinks(), workThroughLinks() };
    m_work = runAndDeliver(
        QThreadPool::globalInstance(),
        this,
        [job] { return job.run(); },
        [this](const Outcome& outcome) { onWorkDone(outcome); });
}

FileWorkAction::Outcome FileWorkAction::Job::run() const
{
    QString refusal;
    bool atLink = false;
    const QString path = ConfinedPath::resolve(root, relative, &refusal, &atLink);
    if (path.isEmpty() && atLink && workThroughLinks) {
        Outcome outcome = workThroughLinks(FileUtils::resolvedPath(root) + QLatin1Char('/')
            + ConfinedPath::components(relative).join(QLatin1Char('/')));
        if (!outcome.completed && outcome.logText.isEmpty())
            outcome.logText = QStringLiteral("Refusing patch entry %1 below %2: %3").arg(relative, root, refusal);
        return outcome;
    }
    if (path.isEmpty() && atLink && leavesLinks)
        return Outcome { true,
            Logging::Info,
            QStringLiteral("Leaving patch entry %1 below %2 as it is: %3").arg(relative, root, refusal) };
    if (path.isEmpty())
        return Outcome { false,
            Logging::Error,
            QStringLiteral("Refusing patch entry %1 below %2: %3").arg(relative, root, refusal) };
    return work(path);
}

void FileWorkAction::awaitOutcome()
{
    // As work of its own under way: neither the turn nor work ahead starts any.
    m_working = true;
}

void FileWorkAction::takeOutcome(const Outcome& outcome)
{
    onWorkDone(outcome);
}

void FileWorkAction::onWorkDone(const Outcome& outcome)
{
    m_working = false;
    if (m_inTurn) {
        onWorkFinished(outcome);
        return;
    }
    m_aheadOutcome = outcome;
    emit prepared();
}

bool FileWorkAction::leavesLinks() const
{
    return false;
}

FileWorkAction::Work FileWorkAction::workThroughLinks() const
{
    return {};
}

void FileWorkAction::onWorkFinished(const Outcome& outcome)
{
    if (outcome.completed) {
        if (!outcome.logText.isEmpty())
            LOG_AT(outcome.logLevel, "%1", outcome.logText);
        emit completed();
        return;
    }
    // The run's failure carries its reason to whoever reports it.
    const QString path = patchEntry().filename;
    guarded([&] { throw Exceptions::IO::File::Write(outcome.logText, this, ZK_SITE, path); });
    emit failed();
}

}

#include "moc_FileWorkAction.cpp"
