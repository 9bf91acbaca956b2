/*
 * Runs the sides of a comparison in rotating order and reduces their results to spreads, ratios
 * and a first error. interleave gives one Runs per side, indexed by round, so the same index in
 * two of them means the same round, which ratios relies on. A failed run keeps its slot and is
 * passed over only when figures are drawn.
 */
#include "bench/common/BenchRounds.h"

#include "bench/common/BenchProcess.h"

#include <algorithm>

namespace BenchRounds {

QString Spread::toString(int decimals) const
{
    if (empty)
        return QStringLiteral("-");
    return QStringLiteral("%1 / %2 / %3")
        .arg(least, 0, 'f', decimals)
        .arg(median, 0, 'f', decimals)
        .arg(most, 0, 'f', decimals);
}

Spread spreadOf(const std::vector<double>& values)
{
    Spread spread;
    if (values.empty())
        return spread;
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    spread.least = *least;
    spread.median = BenchProcess::median(values);
    spread.most = *most;
    spread.empty = false;
    return spread;
}

std::vector<Runs> interleave(int rounds, const std::vector<std::function<BenchRun()>>& sides)
{
    // A failure here is dropped with its result; failure() sees the timed rounds alone.
    for (const auto& side : sides)
        side();
    // Slots are made up front because each is filled by index; a negative count gives empty Runs.
    std::vector<Runs> runs(sides.size(), Runs(size_t(std::max(rounds, 0))));
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            // With three sides, round 1 runs sides 1, 2, 0.
            const size_t side = (size_t(round) + turn) % sides.size();
            runs[side][size_t(round)] = sides[side]();
        }
    }
    return runs;
}

std::vector<double> seconds(const Runs& runs)
{
    std::vector<double> values;
    for (const BenchRun& run : runs) {
        // Skipping shifts later entries, so an index in the result no longer names a round.
        if (run.error.isEmpty())
            values.push_back(run.seconds);
    }
    return values;
}

std::vector<double> ratios(const Runs& ours, const Runs& reference)
{
    std::vector<double> values;
    for (size_t round = 0; round < std::min(ours.size(), reference.size()); ++round) {
        if (ours[round].error.isEmpty() && reference[round].error.isEmpty())
            values.push_back(ours[round].seconds / reference[round].seconds);
    }
    return values;
}

QString failure(const Runs& runs)
{
    for (const BenchRun& run : runs) {
        if (!run.error.isEmpty())
            return run.error;
    }
    return QString();
}

QString failure(const std::vector<Runs>& sides)
{
    // An earlier side's error wins, even over one from an earlier round.
    for (const Runs& runs : sides) {
        const QString error = failure(runs);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

}
