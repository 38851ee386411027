// The benchmark families and the names under which the table finds them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "display.hpp"
#include "paired.hpp"
#include "pixels/pixels.hpp"
#include "support.hpp"

namespace bench {

// The members of the round-trip group, each set up with its peer.
subject_ptr socketpair_round_trip();
subject_ptr framed_round_trip();
subject_ptr dbus_round_trip();
subject_ptr wayland_round_trip();
subject_ptr bus_round_trip();
// The same round trip with neither side spinning before it blocks.
subject_ptr bus_round_trip_blocking();
subject_ptr repaint_round_trip(display_kind kind, int clients);
void register_round_trips();

// A member set up with its peers on the CPU of the figures across CPUs.
template <typename Make> subject_ptr across(Make make)
{
    const peers_across scope;
    return make();
}

void register_requests();
// A touch through the stand-in server to the application's repaint, and to
// a UI test's `repainted`, against the bare chain of the same hops.
subject_ptr pointer_chain_floor();
void register_pointer();
void register_pixels();
void register_storage();
void register_selector();
// The device's kernel counted under qemu-arm; a smoke run counts a strip.
void register_device(bool smoke);
// A minimal application's start-up and memory against libwayland's, and
// the stand-in server's memory a connected client.
void register_startup();
// zuvo_sim with hundreds of busy clients: its CPU a request, a victim's
// round trips and a newcomer's handshake.
void register_sim_scale();
// A libwayland server running only its loop, its socket named name in the
// scratch folder (the runtime folder of its clients); -1 when it fails.
pid_t start_wayland_server(const char *name);

// The pixel kernels this CPU runs, and the table's line naming the one the
// library chose (the same choice, from the same CPU and environment).
std::vector<const zuvo::pixels::kernel *> runnable_kernels();
std::string pixel_kernel_line();

// One-way streams: frames carrying a blob of this many bytes, sent in
// batches that the receiver acknowledges once, so the acknowledgement costs
// little against the frames themselves.
constexpr size_t k_small_blob = 32;
constexpr size_t k_large_blob = 65496;
constexpr int batch_for(size_t blob) { return blob <= 1024 ? 512 : 16; }
constexpr uint32_t k_stream_port = 0x1000;

// Drawable sizes of the streaming and conversion figures.
struct frame_size {
    int width;
    int height;
};
constexpr frame_size k_frame_sizes[] = {{320, 240}, {640, 480}};

// The members of the streaming groups: a floor and the bus or the client
// library moving the same bytes.
subject_ptr framed_one_way(size_t blob);
subject_ptr bus_one_way(size_t blob);
subject_ptr framed_drawable(frame_size size);
subject_ptr drawable_update(frame_size size);
void register_streams();

// The frames zuvo_update_drawable sends for count RGB pixels: chunks of
// 65,496 bytes, only the last one naming an answer port.
std::vector<std::vector<uint8_t>> drawable_frames(uint32_t widget, uint32_t count,
                                                  const uint8_t *pixels);
// Pixels that no branch predictor can guess.
std::vector<uint8_t> noise(size_t bytes, uint32_t seed);

} // namespace bench
