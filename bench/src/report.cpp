/*
 * Collects the figures of the benchmarks that ran and prints them as a table, each row with its
 * ratios to baselines and the targets set for them. ReportRuns stores a figure for each successful
 * run and the message of a failed one; print_table then walks table_layout, looks the names up
 * through find_figure and adds up the targets met and missed. A name may belong to a run of its
 * own or to a member of a group in paired.cpp, and when a row and its baseline share a group the
 * ratio is the paired one. print_table therefore comes last, after ReportContext and ReportRuns.
 */
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <list>
#include <string_view>

#include "figures.hpp"
#include "paired.hpp"

namespace bench {

namespace {

// The unit decides three things about a row: which field of the figure is printed (format_value),
// which one is compared (judged_value and ratio), and which way its targets point
// (lower_is_better). A new unit needs a place in all of these.
enum class unit {
    latency,  // median and p99 of a round trip; lower is better
    stream,   // frames (or updates) and bytes per second; higher is better
    pixels,   // pixels per second; higher is better
    duration, // time per operation; lower is better
    memory,   // heap bytes held; lower is better
    count,    // a count per item (the "value" counter); lower is better
    cpu       // CPU time a step or request, members of groups; lower is better
};

// A ratio to a baseline, or with against null a bound on the figure itself
// (in nanoseconds, bytes or the count, as the row's unit has it).
struct comparison {
    // Not owned, and neither is label: rows are copied while these pointers stay the same, so they
    // must point to literals or to strings that outlive the table, such as those conversion_rows
    // keeps.
    const char *against; // benchmark name of the baseline, or null
    const char *label;   // how the table names it
    // Against a baseline this is a multiple of it: 1.05 in a latency row allows 5 percent more
    // time, 12 in a stream row asks for 12 times the rate. Without a baseline it is the bound
    // itself, so 100e6 for a p99 means 100 ms.
    double target;       // 0: no target, the ratio is for information
    // The per-round figure compared, for members of one group: a round
    // trip's tail or the CPU it costs may be judged instead of its median.
    round_figure of = round_figure::median;
};

// name has to match the name of a benchmark or group member exactly, as a row whose name is found
// nowhere is printed as not measured. One name may stand in several rows with different units:
// zuvo/select_file/pages/10000 has a row for its time and one for its heap.
struct row {
    std::string name;
    std::string label;
    unit kind;
    std::vector<comparison> comparisons;
    const char *value_unit = ""; // after a count, e.g. "instructions a pixel"
};

struct section {
    const char *title;
    std::vector<row> rows;
    std::string note = {}; // printed under the title when not empty
};

// Each kernel the CPU runs, called directly on the larger frame, against
// the same baselines as the library (no target: they show what each
// instruction set gives).
std::vector<row> kernel_rows()
{
    // The kernels are registered as benchmarks of their own while pixman and memcpy are members of
    // a group, so ratio_of finds no shared rounds here and these ratios come from the overall
    // figures.
    std::vector<row> rows;
    for (bool rgba : {false, true}) {
        const std::string layout = rgba ? "rgba" : "rgb";
        // The name repeats the pattern register_pixels uses when it registers the kernels; the two
        // have to change together.
        for (const zuvo::pixels::kernel *k : runnable_kernels())
            rows.push_back(
                {"kernel/" + std::string(k->name) + "/" + layout + "/640x480",
                 "kernel " + std::string(k->name) + " " + (rgba ? "RGBA" : "RGB") + ", 640 x 480",
                 unit::pixels,
                 {{rgba ? "pixman/rgba/640x480" : "pixman/rgb/640x480", "pixman", 0},
                  {rgba ? "memcpy/rgba/640x480" : "memcpy/rgb/640x480", "memcpy", 0}}});
    }
    return rows;
}

// The library's conversion against pixman and memcpy. Where the CPU has
// AVX-512 VBMI the kernel is bound by loads and stores, and memcpy is its
// floor; elsewhere the shuffles bound it, and the floor is farther.
std::vector<row> conversion_rows()
{
    // The targets follow the active kernel, not the list of kernels this CPU could run. With VBMI
    // active, RGBA at 640 x 480 has to reach 1.1 times the rate of memcpy; with another kernel
    // active 0.7 is enough.
    const bool vbmi = zuvo::pixels::active_kernel().id == zuvo::pixels::kernel_id::avx512vbmi;
    struct layout {
        const char *name, *label, *source;
        double small_target, large_target; // against memcpy: 320 x 240, 640 x 480
    };
    const layout layouts[] = {
        {"rgb", "RGB", "RGB888", vbmi ? 0.9 : 0.7, vbmi ? 0.95 : 0.7},
        {"rgba", "RGBA", "RGBA8888", vbmi ? 0.85 : 0.7, vbmi ? 1.1 : 0.7},
    };
    std::vector<row> rows;
    for (const layout &l : layouts) {
        for (frame_size size : k_frame_sizes) {
            const std::string suffix = std::string(l.name) + "/" + std::to_string(size.width) +
                                       "x" + std::to_string(size.height);
            const std::string shown =
                std::to_string(size.width) + " x " + std::to_string(size.height);
            // Every width but 320 takes the large target, so a further frame size would be judged
            // by the 640 x 480 numbers until it gets a field of its own.
            const double target = size.width == 320 ? l.small_target : l.large_target;
            // The names live as long as the table: the rows keep pointers.
            static std::list<std::string> names;
            // A list does not move its strings when it grows. In a vector a short string would
            // move together with its buffer, and the pointers in earlier rows would dangle. The
            // names themselves must equal those of the members in register_pixels.
            const char *memcpy_name = names.emplace_back("memcpy/" + suffix).c_str();
            const char *pixman_name = names.emplace_back("pixman/" + suffix).c_str();
            rows.push_back({memcpy_name,
                            "memcpy of the " + std::string(l.label) + " source, " + shown,
                            unit::pixels,
                            {}});
            rows.push_back({pixman_name,
                            "pixman " + std::string(l.source) + " -> RGB565, " + shown,
                            unit::pixels,
                            {}});
            // Both targets are lower bounds, since pixels are a rate: at least 15 times pixman and
            // at least the chosen share of memcpy. The three names are members of one group, so
            // these ratios are taken round by round.
            rows.push_back({"zuvo/update_sharemem/" + suffix,
                            "zuvo_update_sharemem " + std::string(l.label) + ", " + shown,
                            unit::pixels,
                            {{pixman_name, "pixman", 15}, {memcpy_name, "memcpy", target}}});
        }
    }
    return rows;
}

// Sections and rows are printed in the order they stand in here. A comparison may still name a
// benchmark whose row comes later, as bus/rtt does with bus/rtt/blocking, because baselines are
// looked up by name among all the results and not among the rows already printed. A comparison on
// p99 or cpu needs that figure from both sides.
std::vector<section> table_layout()
{
    std::vector<section> sections = {
        {"Round trip of one synchronous request (request 12 bytes, reply 22 bytes)",
         {
             {"floor/socketpair_rtt",
              "raw floor: socketpair, 1 write + 1 read a side",
              unit::latency,
              {}},
             {"floor/framed_rtt",
              "raw framed floor: path socket, poll + 2 reads",
              unit::latency,
              {{"floor/socketpair_rtt", "raw floor", 0}}},
             {"peer/dbus_rtt",
              "libdbus peer to peer method call",
              unit::latency,
              {{"floor/framed_rtt", "framed floor", 0}}},
             {"peer/wayland_rtt",
              "libwayland wl_display_roundtrip, minimal server",
              unit::latency,
              {{"floor/socketpair_rtt", "raw floor", 0}, {"floor/framed_rtt", "framed floor", 0}}},
             {"bus/rtt",
              "bus: wirelet_send + wirelet_wait_for_port",
              unit::latency,
              {{"floor/framed_rtt", "framed floor", 1.0},
               {"peer/dbus_rtt", "libdbus", 0},
               {"bus/rtt/blocking", "the wait without spinning (p99)", 1.1, round_figure::p99}}},
             {"bus/rtt/blocking",
              "bus, neither side spinning (WIRELET_NO_SPIN)",
              unit::latency,
              {{"floor/framed_rtt", "framed floor", 0}}},
             {"zuvo/repaint_rtt/minimal",
              "zuvo_repaint_screen, minimal wirelet server",
              unit::latency,
              {{"floor/framed_rtt", "framed floor", 1.05},
               {"peer/dbus_rtt", "libdbus", 0},
               {"peer/wayland_rtt", "libwayland", 0.9}}},
             {"zuvo/repaint_rtt/sim",
              "zuvo_repaint_screen through zuvo_sim",
              unit::latency,
              {{"floor/framed_rtt", "framed floor", 0},
               {"peer/wayland_rtt", "libwayland", 1.0},
               {"zuvo/repaint_rtt/minimal", "minimal server", 0}}},
         }},
        {"Round trip across CPUs (the peer on another CPU)",
         {
             {"floor/socketpair_rtt/across", "raw floor across CPUs", unit::latency, {}},
             {"floor/framed_rtt/across",
              "raw framed floor across CPUs",
              unit::latency,
              {{"floor/socketpair_rtt/across", "raw floor", 0}}},
             {"bus/rtt/across",
              "bus across CPUs, each side with a second CPU of its own",
              unit::latency,
              {{"floor/framed_rtt/across", "framed floor", 0.5},
               {"bus/rtt/across/blocking", "a blocking client (CPU)", 1.4, round_figure::cpu}}},
             {"bus/rtt/across/blocking",
              "bus across CPUs, neither side spinning",
              unit::latency,
              {{"floor/framed_rtt/across", "framed floor", 0}}},
         }},
        {"A touch through zuvo_sim with strict repaint (FIFO record to the repaint's reply)",
         {
             {"floor/pointer_chain",
              "bare chain: FIFO record, widget event, repaint request and reply, poll + reads",
              unit::latency,
              {}},
             {"zuvo/pointer_repaint/sim",
              "pointer record to zuvo_repaint_screen returned",
              unit::latency,
              {{"floor/pointer_chain", "bare chain", 1.1}}},
             {"zuvo/pointer_repainted/sim",
              "pointer record to `repainted` answered (a label changed, then repainted)",
              unit::latency,
              {{"floor/pointer_chain", "bare chain", 3.0}}},
         }},
        {"One-way throughput (frames of one blob, acknowledged once a batch)",
         {
             {"floor/framed_oneway/32", "raw framed floor, 32-byte blobs", unit::stream, {}},
             {"bus/oneway/32",
              "bus, 32-byte blobs",
              unit::stream,
              {{"floor/framed_oneway/32", "framed floor", 12}}},
             {"floor/framed_oneway/32/across",
              "raw framed floor, 32-byte blobs across CPUs",
              unit::stream,
              {}},
             {"bus/oneway/32/across",
              "bus, 32-byte blobs across CPUs",
              unit::stream,
              {{"floor/framed_oneway/32/across", "framed floor", 8}}},
             {"floor/framed_oneway/65496", "raw framed floor, 65,496-byte blobs", unit::stream, {}},
             {"bus/oneway/65496",
              "bus, 65,496-byte blobs",
              unit::stream,
              {{"floor/framed_oneway/65496", "framed floor", 0.8}}},
         }},
        {"Drawable streaming (RGB frames by messages, one reply a frame)",
         {
             {"floor/framed_drawable/320x240", "raw framed floor, 320 x 240", unit::stream, {}},
             {"zuvo/update_drawable/320x240",
              "zuvo_update_drawable, 320 x 240",
              unit::stream,
              {{"floor/framed_drawable/320x240", "framed floor", 0.9}}},
             {"floor/framed_drawable/640x480", "raw framed floor, 640 x 480", unit::stream, {}},
             {"zuvo/update_drawable/640x480",
              "zuvo_update_drawable, 640 x 480",
              unit::stream,
              {{"floor/framed_drawable/640x480", "framed floor", 0.9}}},
         }},
        {"Shared-memory conversion to RGB565 (pixels a second)", conversion_rows()},
        {"Pixel conversion on the device (32-bit ARM NEON, instructions counted under qemu-arm)",
         {
             {"neon/instructions/rgb/320x240",
              "NEON kernel RGB, 320 x 240",
              unit::count,
              {{nullptr, "instructions a pixel", 1.0}},
              "instructions a pixel"},
             {"neon/instructions/rgba/320x240",
              "NEON kernel RGBA with alpha plane, 320 x 240",
              unit::count,
              {{nullptr, "instructions a pixel", 1.3}},
              "instructions a pixel"},
         }},
        {"Pixel kernels called directly (pixels a second)", kernel_rows()},
        {"Start-up and memory (guards)",
         {
             {"startup/wayland",
              "minimal libwayland client, main to 2 round trips",
              unit::latency,
              {}},
             {"startup/zuvo",
              "minimal application, main to first repaint",
              unit::latency,
              {{"startup/wayland", "libwayland client", 1.2}}},
             {"memory/client/wayland",
              "private dirty memory, connected libwayland client",
              unit::memory,
              {}},
             {"memory/client/zuvo",
              "private dirty memory, connected application",
              unit::memory,
              {{"memory/client/wayland", "libwayland client", 1.0}}},
             {"memory/sim/per_client",
              "zuvo_sim private dirty memory a client (200)",
              unit::memory,
              {{nullptr, "a client", 8000}}},
         }},
        {"Stand-in server at scale (busy clients ask for 100 repaints a second each)",
         {
             {"sim/scale/clients:0", "victim's round trip, alone", unit::latency, {}},
             {"sim/scale/clients:400",
              "victim's round trip among 400 busy clients",
              unit::latency,
              {{"sim/scale/clients:0", "alone (p99)", 2.0, round_figure::p99}}},
             {"sim/scale/clients:100", "zuvo_sim CPU a request, 100 busy clients", unit::cpu, {}},
             {"sim/scale/clients:400",
              "zuvo_sim CPU a request, 400 busy clients",
              unit::cpu,
              {{"sim/scale/clients:100", "100 clients", 1.3, round_figure::cpu}}},
             {"sim/scale/interleaved",
              "400 clients: zuvo_sim ready, waiting for its CPU",
              unit::count,
              {},
              "% of its turn (median)"},
             {"sim/handshake/busy:800",
              "handshake among 800 busy clients, slowest of 5",
              unit::latency,
              {{nullptr, "every time", 100e6, round_figure::p99}}},
         }},
        {"Growth",
         {
             // One client on the minimal server is the figure above.
             {"zuvo/repaint_rtt/minimal", "round trip, 1 client connected", unit::latency, {}},
             {"zuvo/repaint_rtt/clients:10",
              "round trip, 10 clients connected",
              unit::latency,
              {{"zuvo/repaint_rtt/minimal", "1 client", 0}}},
             {"zuvo/repaint_rtt/clients:50",
              "round trip, 50 clients connected",
              unit::latency,
              {{"zuvo/repaint_rtt/minimal", "1 client", 0}}},
             {"zuvo/repaint_rtt/clients:200",
              "round trip, 200 clients connected",
              unit::latency,
              {{"zuvo/repaint_rtt/minimal", "1 client", 1.25}}},
             {"manager/startup/apps:0",
              "manager start-up, 0 description files",
              unit::duration,
              {}},
             {"manager/startup/apps:20",
              "manager start-up, 20 description files",
              unit::duration,
              {{"manager/startup/apps:0", "0 files", 0}}},
             {"manager/startup/apps:200",
              "manager start-up, 200 description files",
              unit::duration,
              {{"manager/startup/apps:0", "0 files", 0}}},
             {"registry/store/keys:10", "registry store, 10 keys", unit::duration, {}},
             {"registry/store/keys:100",
              "registry store, 100 keys",
              unit::duration,
              {{"registry/store/keys:10", "10 keys", 0}}},
             {"registry/store/keys:1000",
              "registry store, 1,000 keys",
              unit::duration,
              {{"registry/store/keys:10", "10 keys", 0}}},
             {"registry/reload/keys:10", "registry reload, 10 keys", unit::duration, {}},
             {"registry/reload/keys:100",
              "registry reload, 100 keys",
              unit::duration,
              {{"registry/reload/keys:10", "10 keys", 0}}},
             {"registry/reload/keys:1000",
              "registry reload, 1,000 keys",
              unit::duration,
              {{"registry/reload/keys:10", "10 keys", 0}}},
         }},
        {"File selector in pages (open, Previous to the last page, choose its last file)",
         {
             {"floor/read_folder/100", "readdir floor, 100 files", unit::duration, {}},
             {"zuvo/select_file/pages/100",
              "zuvo_select_file, 100 files",
              unit::duration,
              {{"floor/read_folder/100", "readdir floor", 0}}},
             {"floor/read_folder/10000", "readdir floor, 10,000 files", unit::duration, {}},
             {"zuvo/select_file/pages/10000",
              "zuvo_select_file, 10,000 files",
              unit::duration,
              {{"floor/read_folder/10000", "readdir floor", 8},
               {"zuvo/select_file/pages/100", "100 files", 0}}},
             {"floor/name_bytes/10000", "bytes of the 10,000 names", unit::memory, {}},
             {"zuvo/select_file/pages/10000",
              "heap held showing a page, 10,000 files",
              unit::memory,
              {{"floor/name_bytes/10000", "names", 4}}},
         }},
    };
    // The section is recognised by the start of its title, so rewording the title drops the note
    // without any error.
    for (section &s : sections)
        if (std::string_view(s.title).starts_with("Shared-memory conversion"))
            s.note = pixel_kernel_line();
    return sections;
}

// Sorts its own copy. An even count gives the mean of the middle two, and no values give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each field gets a median of its own, so the result can mix runs: times of 10, 30, 20 with p99s
// of 90, 70, 50 give 20 from the third run and 70 from the second.
figure median_figure(const std::vector<figure> &runs)
{
    // field points to a member of figure, so one lambda serves them all. A field added to figure
    // has to be taken below as well, or it keeps its default here.
    auto take = [&](double figure::*field) {
        std::vector<double> v;
        for (const figure &f : runs)
            v.push_back(f.*field);
        return median(v);
    };
    figure f;
    f.time_ns = take(&figure::time_ns);
    f.p50_ns = take(&figure::p50_ns);
    f.p99_ns = take(&figure::p99_ns);
    f.items_per_s = take(&figure::items_per_s);
    f.bytes_per_s = take(&figure::bytes_per_s);
    f.heap_bytes = take(&figure::heap_bytes);
    f.cpu_ns = take(&figure::cpu_ns);
    f.value = take(&figure::value);
    return f;
}

// A member of a group as a figure: p50 and p99 of all its timed steps, the
// mean step, and its rates at the median step.
figure group_figure(const member_rounds &m)
{
    figure f;
    // Pools the steps of all rounds, while paired ratios work on one median or p99 a round. The
    // ratio in the table can therefore differ from what dividing two printed values gives.
    std::vector<int64_t> steps = m.all_steps_ns;
    if (steps.empty())
        return f;
    std::sort(steps.begin(), steps.end());
    // Nearest rank: 31 rounds of 25 steps make 775 values, and 0.99 * 774 + 0.5 = 766.76 picks
    // index 766, which leaves eight steps after it.
    auto at = [&](double q) { return double(steps[size_t(q * double(steps.size() - 1) + 0.5)]); };
    f.p50_ns = at(0.50);
    f.p99_ns = at(0.99);
    double total = 0;
    for (int64_t t : steps)
        total += double(t);
    // The mean, unlike p50, is pulled up by a few slow steps; rows in unit::duration show this
    // one.
    f.time_ns = total / double(steps.size());
    double cpu = 0;
    for (double c : m.cpu_ns)
        cpu += c;
    // The values are already CPU time a step, one for each round, so this is a mean over rounds.
    f.cpu_ns = m.cpu_ns.empty() ? 0 : cpu / double(m.cpu_ns.size());
    // A frame of 640 x 480 is 307,200 items; at a median step of 100,000 ns that makes 3.072e9
    // items a second. Without a positive median the rates are left alone, which avoids a division
    // by zero.
    if (f.p50_ns > 0) {
        f.items_per_s = double(m.items_per_step) * 1e9 / f.p50_ns;
        f.bytes_per_s = double(m.bytes_per_step) * 1e9 / f.p50_ns;
    }
    return f;
}

// The unit is chosen before the number is rounded: 1500 gives "1.50 us", but 999.7 gives "1000 ns"
// and not "1.00 us".
std::string format_time(double ns)
{
    char text[32];
    if (ns < 1e3)
        snprintf(text, sizeof text, "%.0f ns", ns);
    else if (ns < 1e6)
        snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    else if (ns < 1e9)
        snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    else
        snprintf(text, sizeof text, "%.2f s", ns / 1e9);
    return text;
}

// The prefix is put straight before the noun, so 2,500,000 with "frames" gives "2.5 Mframes/s".
// Prefixes are powers of ten.
std::string format_rate(double per_second, const char *what)
{
    char text[48];
    if (per_second >= 1e6)
        snprintf(text, sizeof text, "%.1f M%s/s", per_second / 1e6, what);
    else if (per_second >= 1e3)
        snprintf(text, sizeof text, "%.1f k%s/s", per_second / 1e3, what);
    else
        snprintf(text, sizeof text, "%.1f %s/s", per_second, what);
    return text;
}

std::string format_value(const figure &f, unit kind)
{
    switch (kind) {
    case unit::latency: return "p50 " + format_time(f.p50_ns) + ", p99 " + format_time(f.p99_ns);
    // Megabytes here are 1e6 bytes, while the memory case below divides by 1024 and says KiB.
    case unit::stream: {
        char mb[32];
        snprintf(mb, sizeof mb, "%.0f MB/s", f.bytes_per_s / 1e6);
        return format_rate(f.items_per_s, "frames") + ", " + mb;
    }
    case unit::pixels: {
        char text[32];
        snprintf(text, sizeof text, "%.0f Mpixel/s", f.items_per_s / 1e6);
        return text;
    }
    // A mean over iterations, or over steps for a member of a group, where latency shows
    // percentiles.
    case unit::duration: return format_time(f.time_ns);
    case unit::memory: {
        char text[32];
        snprintf(text, sizeof text, "%.1f KiB", f.heap_bytes / 1024);
        return text;
    }
    // Only the number: print_table adds the row's value_unit after it.
    case unit::count: {
        char text[32];
        snprintf(text, sizeof text, "%.3f", f.value);
        return text;
    }
    case unit::cpu: return format_time(f.cpu_ns);
    }
    return "";
}

// The figure a comparison judges, in the unit's base (nanoseconds, bytes,
// items a second or the count).
double judged_value(const figure &f, unit kind, round_figure of)
{
    // Asked before the unit, so that a latency row such as bus/rtt/across can be judged on the CPU
    // time it costs. p99 makes a difference for latency alone; the other units give their usual
    // field for it.
    if (of == round_figure::cpu)
        return f.cpu_ns;
    switch (kind) {
    case unit::latency: return of == round_figure::p99 ? f.p99_ns : f.p50_ns;
    case unit::duration: return f.time_ns;
    // Bytes are what is compared, although the table prints the frames first; for frames of equal
    // size the ratio is the same either way.
    case unit::stream: return f.bytes_per_s;
    case unit::pixels: return f.items_per_s;
    case unit::memory: return f.heap_bytes;
    case unit::count: return f.value;
    case unit::cpu: return f.cpu_ns;
    }
    return 0;
}

// A bound on a figure's own value as the table prints it.
std::string format_bound(double value, unit kind, round_figure of)
{
    char text[48];
    // The order matters here too: a CPU bound is a time even when the row's unit is something
    // else.
    if (of == round_figure::cpu || kind == unit::latency || kind == unit::duration)
        return format_time(value);
    // Whole bytes, unlike the KiB of the value column: a bound of 8000 prints as "8000 bytes",
    // where KiB would show a rounded 7.8.
    if (kind == unit::memory) {
        snprintf(text, sizeof text, "%.0f bytes", value);
        return text;
    }
    // Three significant digits: 1.3 stays "1.3", 0.98765 becomes "0.988", and 1234 would become
    // "1.23e+03".
    snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// Ratios read the same way for every unit: the figure against the baseline,
// as time for latencies and durations and as rate for throughputs, so a
// target is "at most" for the first and "at least" for the second.
bool lower_is_better(unit kind)
{
    // A unit missing from this list counts as higher is better. A new unit for some cost has to be
    // added, or its targets would be tested the wrong way round.
    return kind == unit::latency || kind == unit::duration || kind == unit::memory ||
           kind == unit::count || kind == unit::cpu;
}

double ratio(const figure &ours, const figure &base, unit kind, round_figure of)
{
    // print_table comes here when ratio_of found no rounds shared by the two names. The tail and
    // the CPU time go through judged_value, and a baseline of 0 gives 0 instead of a division by
    // zero.
    if (of != round_figure::median) {
        const double b = judged_value(base, kind, of);
        return b > 0 ? judged_value(ours, kind, of) / b : 0;
    }
    // Ours is divided by the baseline in every unit, so above 1 means slower or bigger for costs
    // and faster for rates; lower_is_better tells which.
    switch (kind) {
    case unit::latency: return base.p50_ns > 0 ? ours.p50_ns / base.p50_ns : 0;
    case unit::duration: return base.time_ns > 0 ? ours.time_ns / base.time_ns : 0;
    case unit::stream: return base.bytes_per_s > 0 ? ours.bytes_per_s / base.bytes_per_s : 0;
    case unit::pixels: return base.items_per_s > 0 ? ours.items_per_s / base.items_per_s : 0;
    case unit::memory: return base.heap_bytes > 0 ? ours.heap_bytes / base.heap_bytes : 0;
    case unit::count: return base.value > 0 ? ours.value / base.value : 0;
    case unit::cpu: return base.cpu_ns > 0 ? ours.cpu_ns / base.cpu_ns : 0;
    }
    return 0;
}

} // namespace

bool table_reporter::ReportContext(const Context &context)
{
    char text[160];
    snprintf(text, sizeof text, "%d CPUs at %.0f MHz", context.cpu_info.num_cpus,
             context.cpu_info.cycles_per_second / 1e6);
    // Kept for the first line print_table writes. Returning true tells Google Benchmark to go on
    // and run the benchmarks.
    m_machine = text;
    return true;
}

void table_reporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        // The library also reports aggregates over repetitions, such as their mean, as runs. They
        // are passed over because find_figure takes its own median of the single runs.
        if (run.run_type != Run::RT_Iteration)
            continue;
        // The function name alone, without the parts the library adds to the full name for
        // settings such as a fixed iteration count or real time, which the rows do not have.
        const std::string name = run.run_name.function_name;
        if (run.error_occurred) {
            // A failed run adds no figure. For a group this name is the group's own; the rows of
            // its members get their message from the group_results instead.
            m_errors[name] = run.error_message;
            fprintf(stderr, "%-40s ERROR: %s\n", name.c_str(), run.error_message.c_str());
            continue;
        }
        figure f;
        // The accumulated time is in seconds over all iterations: 0.5 s for 1000 iterations makes
        // 500,000 ns each.
        if (run.iterations > 0)
            f.time_ns = run.real_accumulated_time * 1e9 / double(run.iterations);
        // A counter the benchmark did not set reads as 0, so a benchmark that only has a total
        // time leaves the percentiles at 0.
        auto counter = [&](const char *key) {
            auto it = run.counters.find(key);
            return it == run.counters.end() ? 0.0 : it->second.value;
        };
        f.p50_ns = counter("p50_ns");
        f.p99_ns = counter("p99_ns");
        // The library fills these two counters when a benchmark calls SetItemsProcessed and
        // SetBytesProcessed, as set_rates in pixels.cpp does.
        f.items_per_s = counter("items_per_second");
        f.bytes_per_s = counter("bytes_per_second");
        f.heap_bytes = counter("heap_bytes");
        f.value = counter("value");
        // One entry for each repetition, which keeps them apart for the median taken later.
        // Progress goes to stderr, apart from the table's own stream.
        m_runs[name].push_back(f);
        fprintf(stderr, "%-40s %12lld iterations  %s\n", name.c_str(),
                static_cast<long long>(run.iterations), format_time(f.time_ns).c_str());
    }
}

// Runs of its own come first, then failures, then groups. The caller's error must start out empty
// and must not be null: it is written only for a failure, so no figure together with an empty
// error means the name was not measured. If only some repetitions failed, the others still give a
// figure.
std::optional<figure> table_reporter::find_figure(const std::string &name, std::string *error) const
{
    if (auto found = m_runs.find(name); found != m_runs.end())
        return median_figure(found->second);
    if (auto failed = m_errors.find(name); failed != m_errors.end()) {
        *error = failed->second;
        return std::nullopt;
    }
    size_t index = 0;
    const group_results *group = find_group_of(name, &index);
    if (!group)
        return std::nullopt;
    // run_group fills the rounds only when all went well. On a failure every member's row shows
    // the same message, which starts with the name of the member that failed.
    if (group->rounds.empty()) {
        *error = group->error;
        return std::nullopt;
    }
    return group_figure(group->rounds[index]);
}

int table_reporter::print_table(FILE *out, bool judge) const
{
    // Only judged targets are counted. With judge false the targets are still printed, marked as
    // not judged, and the closing summary is left out.
    int met = 0, missed = 0;
    fprintf(out, "Machine: %s\n", m_machine.c_str());
    for (const section &s : table_layout()) {
        fprintf(out, "\n%s\n", s.title);
        if (!s.note.empty())
            fprintf(out, "  %s\n", s.note.c_str());
        fprintf(out, "  %-50s %-32s %s\n", "figure", "value", "ratio (target)");
        for (const row &r : s.rows) {
            std::string error;
            const std::optional<figure> ours = find_figure(r.name, &error);
            if (!ours) {
                if (error.empty())
                    fprintf(out, "  %-50s not measured\n", r.label.c_str());
                else
                    fprintf(out, "  %-50s failed: %s\n", r.label.c_str(), error.c_str());
                // A row without a figure skips its comparisons, so its targets count neither as
                // met nor as missed.
                continue;
            }
            std::string value = format_value(*ours, r.kind);
            if (r.kind == unit::count && *r.value_unit != '\0')
                value += std::string(" ") + r.value_unit;
            // A label longer than its column goes on a line of its own, so
            // that the columns stay where readers and scripts find them.
            std::string label = r.label;
            // 50 is the width of the first column in the formats of this function; the two have to
            // change together. A label of exactly 50 characters still fits.
            if (label.size() > 50) {
                fprintf(out, "  %s\n", label.c_str());
                label = "...";
            }
            // Label and value are printed with the first comparison alone; further ones leave both
            // columns blank and line up below it.
            bool first = true;
            if (r.comparisons.empty())
                fprintf(out, "  %-50s %-32s\n", label.c_str(), value.c_str());
            for (const comparison &c : r.comparisons) {
                // The tail and the CPU a step are times, whatever the row.
                const bool lower = lower_is_better(r.kind) || c.of != round_figure::median;
                // The sign the reader sees and the test in verdict both come from lower. A value
                // exactly on the target is met.
                const char *relation = lower ? "<=" : ">=";
                // Counts the outcome as well as naming it, so it must be called just once for each
                // judged comparison; another call would put the totals at the end out.
                auto verdict = [&](double x) {
                    const bool ok = lower ? x <= c.target : x >= c.target;
                    ok ? ++met : ++missed;
                    return ok ? "met" : "MISSED";
                };
                char text[200];
                // These bounds come from judged_value and are printed by format_bound in the row's
                // own unit, with no baseline looked up.
                if (c.against == nullptr) {
                    // A bound on the figure itself.
                    const double x = judged_value(*ours, r.kind, c.of);
                    const std::string bound = format_bound(c.target, r.kind, c.of);
                    if (!judge)
                        snprintf(text, sizeof text, "target %s %s %s, not judged", relation,
                                 bound.c_str(), c.label);
                    else
                        snprintf(text, sizeof text, "%s (target %s %s %s: %s)",
                                 format_bound(x, r.kind, c.of).c_str(), relation, bound.c_str(),
                                 c.label, verdict(x));
                    fprintf(out, "  %-50s %-32s %s\n", first ? label.c_str() : "",
                            first ? value.c_str() : "", text);
                    first = false;
                    continue;
                }
                std::string ignored;
                // Looked up even when the two names share a group: without a figure for the
                // baseline the line says so, and its target is not counted. The reason for a
                // failure is not repeated here.
                const std::optional<figure> base = find_figure(c.against, &ignored);
                // lower also tells ratio_of how to divide: costs as our time over the baseline's,
                // rates the other way up, which keeps the result comparable with what ratio
                // returns.
                const paired_ratio paired = ratio_of(r.name, c.against, lower, c.of);
                if (!base) {
                    snprintf(text, sizeof text, "vs %s: no baseline", c.label);
                } else {
                    // Members of one group are judged on the median of their
                    // per-round ratios, shown with its quartiles.
                    const double x =
                        paired.found ? paired.median : ratio(*ours, *base, r.kind, c.of);
                    // Stays empty for ratios of overall figures, so the brackets show which ratios
                    // came from shared rounds, as in "0.93x [0.90-0.97]".
                    char spread[64] = "";
                    if (paired.found)
                        snprintf(spread, sizeof spread, " [%.2f-%.2f]", paired.low, paired.high);
                    // Without a target the ratio is for information, and neither total changes.
                    if (c.target <= 0) {
                        snprintf(text, sizeof text, "%.2fx%s %s", x, spread, c.label);
                    } else if (!judge) {
                        snprintf(text, sizeof text, "%.2fx%s %s (target %s %gx, not judged)", x,
                                 spread, c.label, relation, c.target);
                    } else {
                        // %g drops trailing zeros, so targets appear as they are written in
                        // table_layout: 15 as "15x", 1.05 as "1.05x".
                        snprintf(text, sizeof text, "%.2fx%s %s (target %s %gx: %s)", x, spread,
                                 c.label, relation, c.target, verdict(x));
                    }
                }
                fprintf(out, "  %-50s %-32s %s\n", first ? label.c_str() : "",
                        first ? value.c_str() : "", text);
                first = false;
            }
        }
    }
    if (judge)
        fprintf(out, "\nTargets: %d met, %d missed.\n", met, missed);
    // Covers failures whose name has no row in the table, such as a group, which is registered
    // under a name of its own.
    for (const auto &[name, message] : m_errors)
        fprintf(out, "FAILED: %s: %s\n", name.c_str(), message.c_str());
    // The number of benchmark names with an error, 0 when there was none. Missed targets do not
    // add to it; they show in the table and the summary only.
    return int(m_errors.size());
}

} // namespace bench
