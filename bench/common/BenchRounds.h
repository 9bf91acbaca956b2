#pragma once

#include "bench/common/BenchRun.h"

#include <QString>

#include <functional>
#include <vector>

// Sides of a comparison measured in turns, and what their rounds give. A ratio of two sides is taken within each
// round, whose runs lie close in time, so that load from elsewhere on a shared machine, which comes and goes,
// weighs on both alike; the best of each side's rounds taken apart would pair one side's luckiest moment with the
// other's, and hide how far the rounds lie apart.
namespace BenchRounds {

// The least, the median and the greatest of some figures.
struct Spread
{
    double least = 0;
    double median = 0;
    double most = 0;
    bool empty = true;

    // "least / median / most" with that many decimals; "-" when there were no figures.
    QString toString(int decimals = 2) const;
};

Spread spreadOf(const std::vector<double>& values);

// One side's timed runs, one a round, in the order of the rounds.
using Runs = std::vector<BenchRun>;

// Runs every side once untimed (page cache, programs loaded, connections), then the rounds, in each of which every
// side runs once. The side that begins a round moves on by one each round, so that no side always runs just after
// the same other (whose writes the disk may still be busy with, for one). Returns each side's timed runs.
std::vector<Runs> interleave(int rounds, const std::vector<std::function<BenchRun()>>& sides);

// The seconds of the runs that ran.
std::vector<double> seconds(const Runs& runs);
// ours / reference in seconds, of each round in which both ran.
std::vector<double> ratios(const Runs& ours, const Runs& reference);
// The first failure among the runs; empty when all of them ran.
QString failure(const Runs& runs);
// The first failure among the sides' runs.
QString failure(const std::vector<Runs>& sides);

}
