// zuvo_bench: every figure, baseline and target in one run.
//
//   zuvo_bench [--smoke] [Google Benchmark flags]
//
// --smoke runs each benchmark very briefly and judges no target. Progress
// goes to standard error, the table to standard output. The libraries print
// the error codes of replies on standard output, so while the benchmarks run
// standard output points at /dev/null and the table goes to a saved copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "display.hpp"
#include "figures.hpp"
#include "report.hpp"
#include "support.hpp"

int main(int argc, char **argv)
{
    bool smoke = false;
    std::vector<std::string> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--smoke") == 0)
            smoke = true;
    }
    // Defaults first, so that flags given on the command line win.
    if (smoke) {
        args.push_back("--benchmark_min_time=0.002");
        args.push_back("--benchmark_repetitions=1");
    } else {
        args.push_back("--benchmark_min_time=0.3");
        args.push_back("--benchmark_min_warmup_time=0.05");
        args.push_back("--benchmark_repetitions=5");
    }
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--smoke") != 0)
            args.push_back(argv[i]);
    std::vector<char *> pointers;
    for (std::string &a : args)
        pointers.push_back(a.data());
    int count = int(pointers.size());
    pointers.push_back(nullptr);
    benchmark::Initialize(&count, pointers.data());
    if (benchmark::ReportUnrecognizedArguments(count, pointers.data()))
        return 2;

    signal(SIGPIPE, SIG_IGN);
    fflush(stdout);
    FILE *table = fdopen(dup(1), "w");
    int null = open("/dev/null", O_WRONLY);
    if (!table || null < 0) {
        perror("zuvo_bench");
        return 1;
    }
    dup2(null, 1);
    close(null);

    bench::set_smoke(smoke);
    bench::pin_parent();
    bench::scratch_dir();
    bench::register_round_trips();
    bench::register_streams();
    bench::register_requests();
    bench::register_pointer();
    bench::register_pixels();
    bench::register_storage();
    bench::register_selector();
    bench::register_device(smoke);
    bench::register_startup();
    bench::register_sim_scale();

    bench::table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::stop_display();
    fprintf(table, "Placement: %s\n", bench::cpu_placement().c_str());
    const int problems = reporter.print_table(table, !smoke);
    fclose(table);
    benchmark::Shutdown();
    return problems == 0 ? 0 : 1;
}
