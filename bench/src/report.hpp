// Collects every run and prints the one table: figures, their ratios to the
// baselines measured in the same run, and whether each target is met.
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The medians over the repetitions of one benchmark.
struct figure {
    double time_ns = 0; // real time per iteration
    double p50_ns = 0;  // round trips only
    double p99_ns = 0;  // round trips only
    double items_per_s = 0;
    double bytes_per_s = 0;
    double heap_bytes = 0; // memory figures
    double cpu_ns = 0;     // CPU time a step, members of groups only
    double value = 0;      // counts (the "value" counter), e.g. instructions a pixel
};

class table_reporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &context) override;
    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override {}

    // Prints the table to out; judge false leaves the targets unjudged (the
    // smoke run). Returns the number of failed or missing figures.
    int print_table(FILE *out, bool judge) const;

private:
    // The figure of a benchmark or of a member of a group; error says why
    // there is none when one failed.
    std::optional<figure> find_figure(const std::string &name, std::string *error) const;

    std::map<std::string, std::vector<figure>> m_runs;
    std::map<std::string, std::string> m_errors;
    std::string m_machine;
};

} // namespace bench
