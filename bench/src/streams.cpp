// One-way streams and drawable streaming, each size a group of its floor
// and the bus or the client library, measured in interleaved rounds. A step
// is a batch acknowledged once (one-way) or one whole frame answered once
// (drawable); both members of a group take the same steps.
#include <string>

#include "figures.hpp"

namespace bench {

void register_streams()
{
    // Steps a round, so that a member's part of a round takes some 20 to
    // 40 ms: long against a step, short against the machine's drift.
    for (size_t blob : {k_small_blob, k_large_blob}) {
        const std::string size = std::to_string(blob);
        register_group("oneway/interleaved/" + size,
                       {{"floor/framed_oneway/" + size, [blob] { return framed_one_way(blob); }},
                        {"bus/oneway/" + size, [blob] { return bus_one_way(blob); }}},
                       {21, blob == k_small_blob ? 10 : 60});
    }
    // Small frames with the receiver on another CPU, where the sender's
    // writes and the receiver's reads overlap.
    const std::string small = std::to_string(k_small_blob);
    register_group("oneway_across/interleaved/" + small,
                   {{"floor/framed_oneway/" + small + "/across",
                     [] { return across([] { return framed_one_way(k_small_blob); }); }},
                    {"bus/oneway/" + small + "/across",
                     [] { return across([] { return bus_one_way(k_small_blob); }); }}},
                   {21, 10});
    for (frame_size frame : k_frame_sizes) {
        const std::string size = std::to_string(frame.width) + "x" + std::to_string(frame.height);
        register_group(
            "drawable/interleaved/" + size,
            {{"floor/framed_drawable/" + size, [frame] { return framed_drawable(frame); }},
             {"zuvo/update_drawable/" + size, [frame] { return drawable_update(frame); }}},
            {21, frame.width <= 320 ? 200 : 60});
    }
}

} // namespace bench
