/*
 * Runs the members of a group in interleaved rounds and keeps their per-round figures, from which
 * ratios between two members are taken later. register_group hands the members to Google
 * Benchmark; when that benchmark runs, run_group sets the members up, times their steps and fills
 * an entry in the list behind all_groups, and record_group adds rounds timed elsewhere to the same
 * list. find_group_of and ratio_of read it, so a group's rounds can be compared only once its
 * benchmark has ended. The smoke flag is read as a group starts, so it has to be set before then.
 */
#include "paired.hpp"

#include <time.h>

#include <algorithm>
#include <list>

#include "support.hpp"

namespace bench {

namespace {

bool g_smoke = false;

// Groups live until the table is printed; a list keeps their addresses.
std::list<group_results> &all_groups()
{
    static std::list<group_results> groups;
    return groups;
}

// Takes the values by copy, so the sort leaves the caller's vector as it was. An even count gives
// the mean of the middle two: 4, 1, 3, 2 gives 2.5.
template <typename T> double median_of(std::vector<T> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? double(values[n / 2]) : (double(values[n / 2 - 1]) + double(values[n / 2])) / 2;
}

// The value at quantile q of sorted values, linear between neighbours.
double quantile(const std::vector<double> &sorted, double q)
{
    if (sorted.empty())
        return 0;
    // Four values and q = 0.25 give 0.75, three quarters of the way from the first value to the
    // second. At q = 1 there is no upper neighbour, so above stays on the last value.
    const double at = q * double(sorted.size() - 1);
    const size_t below = size_t(at);
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - double(below));
}

int64_t thread_cpu_ns()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Widened before the multiplication, as the product outgrows 32 bits after about two seconds.
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sets the members up in the given order; false, with the error recorded,
// when one cannot be.
bool set_up(const std::vector<member> &members, const std::vector<size_t> &order,
            std::vector<subject_ptr> &subjects, group_results &results)
{
    subjects.clear();
    subjects.resize(members.size());
    for (size_t i : order) {
        subject_ptr s = members[i].make();
        // A subject that failed is not stored: it is destroyed on return, which runs its finish if
        // it has one, and its slot stays null like those not reached yet.
        if (!s || !s->error.empty()) {
            results.error = members[i].name + ": " + (s ? s->error : std::string("set-up failed"));
            return false;
        }
        subjects[i] = std::move(s);
    }
    return true;
}

// Ends the members in the reverse of the order they were set up in.
void tear_down(std::vector<subject_ptr> &subjects, const std::vector<size_t> &order)
{
    for (auto i = order.rbegin(); i != order.rend(); ++i)
        subjects[*i].reset();
}

void run_group(benchmark::State &state, const std::vector<member> &members, group_shape shape)
{
    if (g_smoke)
        shape = {2, 5};
    // Added before anything can fail, so that a failed group is still found by its members' names.
    // Its rounds are filled only at the very end; until then their absence marks the failure.
    group_results &results = all_groups().emplace_back();
    for (const member &m : members)
        results.members.push_back(m.name);

    const size_t n = members.size();
    std::vector<member_rounds> rounds(n);
    std::vector<int64_t> times(size_t(shape.steps));
    std::vector<subject_ptr> subjects;
    std::vector<size_t> order(n);
    int round = 0;
    for (auto _ : state) {
        // The rounds run in two passes, the members set up in the list's
        // order for the first and in the reverse order for the second: a
        // figure was seen to depend by several percent on how many members
        // were set up before it, and the reversal gives every member the
        // same mean place.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < n; ++i)
                order[i] = pass == 0 ? i : n - 1 - i;
            if (!set_up(members, order, subjects, results)) {
                tear_down(subjects, order);
                state.SkipWithError(results.error.c_str());
                return;
            }
            // round counts on through both passes: of 31 rounds the first pass takes 15 and the
            // second 16.
            const int last = pass == 0 ? shape.rounds / 2 : shape.rounds;
            // The first round of a pass warms caches, branch predictors and
            // the peers' pages up, and is not counted.
            for (bool warm_up = true; round < last; warm_up = false) {
                // Each round starts with another member, so none always
                // follows the same one.
                for (size_t k = 0; k < n; ++k) {
                    // With three members, round 1 runs them as 1, 2, 0. The index is the place in
                    // the list, whatever the set-up order, so both passes add to the same entry of
                    // rounds.
                    const size_t i = (size_t(round) + k) % n;
                    subject &s = *subjects[i];
                    const std::function<int64_t()> cpu =
                        s.cpu_ns ? s.cpu_ns : std::function<int64_t()>(thread_cpu_ns);
                    const int64_t cpu_before = cpu();
                    for (int j = 0; j < shape.steps; ++j) {
                        const int64_t start = now_ns();
                        const bool ok = s.step();
                        times[size_t(j)] = now_ns() - start;
                        // Put back to -1 at once, or a later step that reports nothing would be
                        // given this step's time.
                        if (s.reported_ns >= 0) {
                            times[size_t(j)] = s.reported_ns;
                            s.reported_ns = -1;
                        }
                        if (!ok) {
                            results.error = members[i].name + ": a step failed";
                            tear_down(subjects, order);
                            state.SkipWithError(results.error.c_str());
                            return;
                        }
                    }
                    const int64_t cpu_spent = cpu() - cpu_before;
                    if (warm_up)
                        continue;
                    rounds[i].median_ns.push_back(median_of(times));
                    rounds[i].cpu_ns.push_back(double(cpu_spent) / shape.steps);
                    std::vector<int64_t> sorted = times;
                    std::sort(sorted.begin(), sorted.end());
                    // Nearest rank: of 25 steps the index is 0.99 * 24 + 0.5 = 24.26, cut to 24,
                    // the slowest; of 200 steps it is 197, the third slowest.
                    rounds[i].p99_ns.push_back(
                        double(sorted[size_t(0.99 * double(sorted.size() - 1) + 0.5)]));
                    rounds[i].all_steps_ns.insert(rounds[i].all_steps_ns.end(), times.begin(),
                                                  times.end());
                }
                if (!warm_up)
                    ++round;
            }
            // These have to be read before tear_down destroys the subjects.
            for (size_t i = 0; i < n; ++i) {
                rounds[i].items_per_step = subjects[i]->items_per_step;
                rounds[i].bytes_per_step = subjects[i]->bytes_per_step;
            }
            tear_down(subjects, order);
        }
    }
    results.rounds = std::move(rounds);
    state.counters["rounds"] = shape.rounds;
    state.counters["steps"] = shape.steps;
}

} // namespace

void set_smoke(bool smoke) { g_smoke = smoke; }

void record_group(std::vector<std::string> members, std::vector<member_rounds> rounds)
{
    group_results &results = all_groups().emplace_back();
    results.members = std::move(members);
    results.rounds = std::move(rounds);
}
bool smoke_run() { return g_smoke; }

const group_results *find_group_of(const std::string &member_name, size_t *index)
{
    const group_results *found = nullptr;
    // The search does not stop at the first match, so when a name was measured twice the latest
    // group wins.
    for (const group_results &g : all_groups())
        for (size_t i = 0; i < g.members.size(); ++i)
            if (g.members[i] == member_name) {
                found = &g;
                *index = i;
            }
    return found;
}

paired_ratio ratio_of(const std::string &a, const std::string &b, bool as_time, round_figure of)
{
    paired_ratio r;
    size_t ia = 0, ib = 0;
    const group_results *ga = find_group_of(a, &ia);
    const group_results *gb = find_group_of(b, &ib);
    // A missing b is caught here too, since its null differs from ga.
    if (!ga || ga != gb || ga->rounds.empty())
        return r;
    auto figures = [of](const member_rounds &m) -> const std::vector<double> & {
        return of == round_figure::p99   ? m.p99_ns
               : of == round_figure::cpu ? m.cpu_ns
                                         : m.median_ns;
    };
    const std::vector<double> &ta = figures(ga->rounds[ia]);
    const std::vector<double> &tb = figures(ga->rounds[ib]);
    std::vector<double> ratios;
    // Rounds are paired by index, and a pair with a zero is dropped. Steps of 125 us for a and 100
    // us for b give 1.25 as time and 0.8 as rate, which is right for rates only if both move the
    // same amount a step.
    for (size_t k = 0; k < ta.size() && k < tb.size(); ++k)
        if (ta[k] > 0 && tb[k] > 0)
            ratios.push_back(as_time ? ta[k] / tb[k] : tb[k] / ta[k]);
    if (ratios.empty())
        return r;
    std::sort(ratios.begin(), ratios.end());
    r.found = true;
    r.median = quantile(ratios, 0.5);
    r.low = quantile(ratios, 0.25);
    r.high = quantile(ratios, 0.75);
    r.rounds = ratios.size();
    return r;
}

void register_group(const std::string &name, std::vector<member> members, group_shape shape)
{
    // The lambda keeps its own copy of the members, as it runs after this function has returned. A
    // second repetition would add another group under the same names.
    benchmark::RegisterBenchmark(
        name.c_str(),
        [members, shape](benchmark::State &state) { run_group(state, members, shape); })
        ->Iterations(1)
        ->Repetitions(1)
        ->UseRealTime();
}

} // namespace bench
