// The pointer plug-in reading an arbitrary byte stream in arbitrary chunks:
// every event it yields must be the next whole 16-byte record of the stream,
// whatever the splits. The reader keeps a part record between calls; each
// input ends with the end of data, which drops a part record, so the next
// input's records must again start at its first byte.
#include "common.hpp"

#include <fcntl.h>

#include <vector>

#include "qvfb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t chunk_count = 1 + data[0] % 8;
    if (size < 1 + chunk_count)
        return 0;
    const uint8_t *sizes = data + 1;
    const uint8_t *stream = data + 1 + chunk_count;
    size_t stream_size = size - 1 - chunk_count;

    static qvfb_module *module = mod_init(nullptr, nullptr);
    int ends[2];
    fuzz::check(pipe2(ends, O_NONBLOCK) == 0); // an empty pipe answers at once
    int *fd_pointer = &ends[0];
    void *device = &fd_pointer;

    const std::vector<uint8_t> all(stream, stream + stream_size);
    size_t taken = 0; // records yielded, in bytes of all
    size_t at = 0, next = 0;
    while (at < stream_size) {
        size_t count = 1 + sizes[next++ % chunk_count] % 40;
        if (count > stream_size - at)
            count = stream_size - at;
        fuzz::check(write(ends[1], stream + at, count) == static_cast<ssize_t>(count));
        at += count;
        // Drain what the pipe holds, one call per record at most.
        for (;;) {
            qvfb_event event{};
            int result = module->ops->read(device, &event, nullptr);
            if (result != 1) {
                fuzz::check(result == -1);
                break;
            }
            fuzz::check(taken + QVFB_RECORD_SIZE <= all.size());
            int32_t words[3];
            memcpy(words, all.data() + taken, sizeof words);
            fuzz::check(event.x == words[0] && event.y == words[1] && event.buttons == words[2]);
            taken += QVFB_RECORD_SIZE;
        }
    }
    close(ends[1]);
    qvfb_event event{};
    fuzz::check(module->ops->read(device, &event, nullptr) == -1); // end of data
    close(ends[0]);
    fuzz::check(all.size() - taken < QVFB_RECORD_SIZE);
    return 0;
}
