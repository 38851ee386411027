// The registry's store killed with SIGKILL at each of its steps, the file
// unnamed while written and, as on file systems without unnamed files, named
// from the start. The registry's source is built into this test with the
// replacement's step seam: the seam reports each step to the parent, then
// kills the store at the chosen one, or holds it there until told to go on.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"

namespace {

struct seam_state {
    bool named = false;   // refuse unnamed files
    bool by_proc = false; // link unnamed files in through /proc
    long stop_at = -1;    // the step (counted from 0) to stop at; -1 none
    bool kill = true;     // killed there, or held until resume_fd reads
    int report_fd = -1;   // each step's name, a line each
    int resume_fd = -1;
    long steps = 0;
};
seam_state g_seam;

} // namespace

extern "C" int common_replace_step(const char *step)
{
    if (strcmp(step, "unnamed") == 0)
        return g_seam.named ? 1 : 0;
    if (strcmp(step, "link by descriptor") == 0)
        return g_seam.by_proc ? 1 : 0;
    if (g_seam.report_fd >= 0) {
        std::string line = std::string(step) + "\n";
        (void)!write(g_seam.report_fd, line.data(), line.size());
    }
    if (g_seam.steps++ == g_seam.stop_at) {
        if (g_seam.kill)
            raise(SIGKILL);
        char go;
        (void)!read(g_seam.resume_fd, &go, 1);
    }
    return 0;
}

namespace {

using namespace zuvo::testing;

// Keys enough for several pieces written, each holding its generation.
constexpr int k_keys = 40;

void fill(zuvo_registry *registry, int generation)
{
    const std::string text(300, static_cast<char>('a' + generation % 26));
    wirelet_value value = string_value(text.c_str());
    for (int i = 0; i < k_keys; ++i)
        zuvo_registry_insert_key(registry, ("k" + std::to_string(i)).c_str(), &value);
}

std::string content_of(int generation)
{
    const std::string text(300, static_cast<char>('a' + generation % 26));
    std::string content;
    for (int i = 0; i < k_keys; ++i)
        content += "k" + std::to_string(i) + " c 301 " + text + "%00\n";
    return content;
}

bool unnamed_files_work(const std::string &folder)
{
#ifdef O_TMPFILE
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
#else
    return false;
#endif
}

// The steps of a store as its seam names them, read until the writer ends.
std::vector<std::string> read_steps(int fd)
{
    std::string all;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> steps;
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        steps.push_back(all.substr(start, end - start));
    return steps;
}

struct kill_mode {
    const char *name;
    bool named;
    bool by_proc;
    // What a kill at each step leaves: the new file from the rename on.
    std::vector<std::string> steps;
};

void PrintTo(const kill_mode &mode, std::ostream *out) { *out << mode.name; }

class RegistryKilled : public registry_fixture, public ::testing::WithParamInterface<kill_mode> {
protected:
    void SetUp() override
    {
        registry_fixture::SetUp();
        if (!GetParam().named && !unnamed_files_work(m_base)) {
            GTEST_SKIP() << "the test folder's file system has no unnamed files";
        }
    }

    std::vector<std::string> sorted_entries() const
    {
        std::vector<std::string> entries = folder_entries();
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // Writes the registry's file of generation 1 and the user's own file
    // beside it, then starts a store of generation in a child, stopped at
    // step stop_at; the child's steps come through *report.
    pid_t start_store(int generation, long stop_at, bool kill, int *report, int *resume)
    {
        write_file("settings", content_of(1));
        write_file("settings.backup", "mine b 1\n");
        int steps[2], go[2];
        if (pipe(steps) != 0 || pipe(go) != 0)
            return -1;
        pid_t child = fork();
        if (child == 0) {
            close(steps[0]);
            close(go[1]);
            g_seam =
                seam_state{GetParam().named, GetParam().by_proc, stop_at, kill, steps[1], go[0], 0};
            zuvo_registry *registry = zuvo_new_registry("settings");
            fill(registry, generation);
            _exit(zuvo_store_registry(registry) == 0 ? 0 : 1);
        }
        close(steps[1]);
        close(go[0]);
        *report = steps[0];
        *resume = go[1];
        return child;
    }

    const std::vector<std::string> m_kept{"settings", "settings.backup"};
};

// Killed at every step in turn: before the rename the old file stays, from
// the rename on the new one stands, each whole to a reader; the next store
// succeeds and leaves nothing but the registry and the user's own file.
TEST_P(RegistryKilled, AtEveryStepTheOldOrTheNewFileStandsAndTheNextStoreLeavesNothing)
{
    const kill_mode &mode = GetParam();
    std::set<std::string> seen;
    for (long stop_at = 0;; ++stop_at) {
        int report = -1, resume = -1;
        pid_t child = start_store(2, stop_at, true, &report, &resume);
        ASSERT_GT(child, 0);
        std::vector<std::string> steps = read_steps(report);
        close(report);
        close(resume);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(read_file("settings"), content_of(2));
            EXPECT_EQ(sorted_entries(), m_kept);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_EQ(steps.size(), static_cast<size_t>(stop_at) + 1);
        const std::string &step = steps.back();
        SCOPED_TRACE("killed at step " + std::to_string(stop_at) + ", " + step);
        seen.insert(step);
        const bool renamed = step == "renamed" || step == "folder synced";
        EXPECT_EQ(read_file("settings"), content_of(renamed ? 2 : 1));
        zuvo_registry *registry = zuvo_new_registry("settings");
        EXPECT_EQ(keys(registry).size(), static_cast<size_t>(k_keys));
        fill(registry, 3);
        EXPECT_EQ(zuvo_store_registry(registry), 0);
        zuvo_destroy_registry(registry);
        EXPECT_EQ(read_file("settings"), content_of(3));
        EXPECT_EQ(read_file("settings.backup"), "mine b 1\n");
        EXPECT_EQ(sorted_entries(), m_kept);
    }
    EXPECT_EQ(seen, std::set<std::string>(mode.steps.begin(), mode.steps.end()));
}

// A store held at each step before its rename keeps its file while another
// store runs (the lock, not an age, tells a live writer's file), and when it
// goes on it finishes, the last store winning, with nothing left beside.
TEST_P(RegistryKilled, AWriterHeldAtAStepKeepsItsFileThroughAnotherStore)
{
    for (long stop_at = 0;; ++stop_at) {
        int report = -1, resume = -1;
        pid_t child = start_store(2, stop_at, false, &report, &resume);
        ASSERT_GT(child, 0);
        // The child's steps up to the one it holds at.
        std::string step;
        for (long n = 0; n <= stop_at; ++n) {
            step.clear();
            char c;
            while (read(report, &c, 1) == 1 && c != '\n')
                step += c;
        }
        if (step == "renamed" || step == "folder synced" || step.empty()) {
            close(resume);
            close(report);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            break;
        }
        SCOPED_TRACE("held at " + step);
        const std::vector<std::string> during = sorted_entries();
        zuvo_registry *registry = zuvo_new_registry("settings");
        fill(registry, 3);
        EXPECT_EQ(zuvo_store_registry(registry), 0);
        zuvo_destroy_registry(registry);
        EXPECT_EQ(read_file("settings"), content_of(3));
        // The held store's named file, if it has one yet, is still there.
        EXPECT_EQ(sorted_entries(), during);

        ASSERT_EQ(write(resume, "g", 1), 1);
        close(resume);
        read_steps(report);
        close(report);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file("settings"), content_of(2));
        EXPECT_EQ(sorted_entries(), m_kept);
    }
}

const kill_mode k_modes[] = {
    {"Unnamed", false, false, {"created", "wrote", "synced", "linked", "renamed", "folder synced"}},
    {"UnnamedLinkedThroughProc",
     false,
     true,
     {"created", "wrote", "synced", "linked", "renamed", "folder synced"}},
    {"Named", true, false, {"created", "wrote", "synced", "renamed", "folder synced"}},
};

INSTANTIATE_TEST_SUITE_P(Files, RegistryKilled, ::testing::ValuesIn(k_modes),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
