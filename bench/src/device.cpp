// The device's conversion, counted rather than timed: the NEON kernel built
// for 32-bit ARM runs under qemu-arm, which logs every instruction it
// executes (one instruction a translation block, no chaining), so the count
// is the same in every run and on any host. Two runs that differ by one
// conversion of a frame differ by exactly that conversion's instructions.
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "figures.hpp"
#include "support.hpp"

namespace bench {

namespace {

bool g_short_frames = false;

#if defined(ZUVO_BENCH_NEON_COUNT)
// The instructions qemu-arm executes for the counting program with these
// arguments; -1 when it could not be run.
long long instructions(const char *layout, size_t pixels, int conversions)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const std::string pixel_text = std::to_string(pixels);
    const std::string conversion_text = std::to_string(conversions);
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(ZUVO_BENCH_QEMU_ARM, ZUVO_BENCH_QEMU_ARM, "-singlestep", "-d", "nochain,exec", "-D",
              "/dev/stdout", ZUVO_BENCH_NEON_COUNT, layout, pixel_text.c_str(),
              conversion_text.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // One log line a translation block executed, each starting "Trace".
    FILE *log = fdopen(out[0], "r");
    long long count = 0;
    char line[256];
    bool line_start = true;
    while (log != nullptr && fgets(line, sizeof line, log) != nullptr) {
        if (line_start && strncmp(line, "Trace", 5) == 0)
            ++count;
        line_start = strchr(line, '\n') != nullptr;
    }
    if (log != nullptr)
        fclose(log);
    else
        close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return count;
}
#endif

void neon_instructions(benchmark::State &state, const char *layout)
{
#if defined(ZUVO_BENCH_NEON_COUNT)
    // A frame of the small screen; the smoke run takes a strip of it.
    const size_t pixels = g_short_frames ? 320 * 16 : 320 * 240;
    long long once = 0, twice = 0;
    for (auto _ : state) {
        once = instructions(layout, pixels, 1);
        twice = instructions(layout, pixels, 2);
    }
    if (once < 0 || twice < once) {
        state.SkipWithError("qemu-arm could not run the counting program");
        return;
    }
    state.counters["value"] = double(twice - once) / double(pixels);
#else
    (void)layout;
    state.SkipWithError("no ARM cross compiler and qemu-arm when the benchmarks were built");
#endif
}

} // namespace

void register_device(bool smoke)
{
    g_short_frames = smoke;
    for (const char *layout : {"rgb", "rgba"})
        benchmark::RegisterBenchmark(
            ("neon/instructions/" + std::string(layout) + "/320x240").c_str(), neon_instructions,
            layout)
            ->Iterations(1)
            ->Repetitions(1);
}

} // namespace bench
