// Figures compared in interleaved rounds. On a shared virtual machine the
// speed of the same binary drifts by tens of percent within seconds, so a
// figure and its baseline measured one after the other can differ by more
// than what we want to judge. Here every member of a group (the floor and
// each subject) is set up at once, and each round runs the same number of
// steps of every member, one member after the other.
// A ratio is taken within each round, where the members met the same
// machine, and the table judges the median of those ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// One measured operation and what it needs while it runs (peer processes,
// connections). step does the operation once and returns false when it
// failed; the destructor ends the peers.
class subject {
public:
    subject() = default;
    subject(const subject &) = delete;
    subject &operator=(const subject &) = delete;
    ~subject()
    {
        if (finish)
            finish();
    }

    std::function<bool()> step;
    std::function<void()> finish;
    // What one step moves, for throughput figures; round trips leave them.
    int64_t items_per_step = 0;
    int64_t bytes_per_step = 0;
    // The CPU time spent so far by the side this subject measures; left
    // empty it is the benchmark's own thread (the client of a round trip).
    // Read before and after each member's steps of a round.
    std::function<int64_t()> cpu_ns;
    // A step that times itself (a program reporting its own start-up) sets
    // this to the time it measured; the group takes it instead of the time
    // the whole step took.
    int64_t reported_ns = -1;
    // Set when the subject could not be set up; step is then never run.
    std::string error;
};

using subject_ptr = std::unique_ptr<subject>;

// A member of a group: the name the table knows it by and how to set it
// up.
struct member {
    std::string name;
    std::function<subject_ptr()> make;
};

// The time each member's steps took, per round.
struct member_rounds {
    std::vector<double> median_ns;     // the median step of each round
    std::vector<double> p99_ns;        // the 99th percentile step of each round
    std::vector<double> cpu_ns;        // the CPU time a step of each round
    std::vector<int64_t> all_steps_ns; // every timed step, for p50 and p99
    int64_t items_per_step = 0;
    int64_t bytes_per_step = 0;
};

// The results of a group that ran; the table reads them by member name.
struct group_results {
    std::vector<std::string> members;
    std::vector<member_rounds> rounds; // empty when the group failed
    std::string error;
};
// The group that measured member_name, and the member's index in it; null
// when no group did.
const group_results *find_group_of(const std::string &member_name, size_t *index);

// Which per-round figure of two members a ratio compares: the median step
// (the usual one), the 99th percentile step, or the CPU time a step.
enum class round_figure { median, p99, cpu };

// Median and quartiles of the per-round ratios of two members of one group:
// a over b for times (lower is better), b over a for rates.
struct paired_ratio {
    bool found = false;
    double median = 0, low = 0, high = 0;
    size_t rounds = 0;
};
paired_ratio ratio_of(const std::string &a, const std::string &b, bool as_time,
                      round_figure of = round_figure::median);

// How a group is run: rounds (in two passes, each after a warm-up round),
// and steps of every member in each round. A smoke run takes a few of each.
struct group_shape {
    int rounds;
    int steps;
};
void set_smoke(bool smoke);
// Whether this is the smoke run, for figures that size their own windows.
bool smoke_run();

// Registers a benchmark of one iteration that sets up every member, runs
// the rounds and records the results. The members' steps are timed one by
// one; a member that fails ends the benchmark with its error.
void register_group(const std::string &name, std::vector<member> members, group_shape shape);

// Records the rounds of members that a benchmark ran in turns by itself
// (when a member's turn needs more than repeated steps), so that the table
// reads and judges them as those of a group.
void record_group(std::vector<std::string> members, std::vector<member_rounds> rounds);

} // namespace bench
