// The registry's whole-file store and reload at growing sizes, with keys of
// every kind a settings file holds.
#include <stdlib.h>

#include <string>

#include "figures.hpp"
#include "support.hpp"
#include "zuvo.h"

namespace bench {

namespace {

// Makes a registry with the given number of keys, their types taking turns by index, and hands it
// to the caller, who must destroy it; null when it could not be made. With 10 keys, indexes 0, 4
// and 8 are longs, 1, 5 and 9 bytes, 2 and 6 strings, 3 and 7 blobs.
zuvo_registry *filled_registry(int keys)
{
    // The registry folder follows the environment; point it at our scratch.
    setenv("ZUVO_BASE_PATH", scratch_dir().c_str(), 1);
    const std::string name = "bench_" + std::to_string(keys);
    zuvo_registry *registry = zuvo_new_registry(name.c_str());
    if (!registry)
        return nullptr;
    const std::vector<uint8_t> blob = noise(24, 5);
    for (int i = 0; i < keys; ++i) {
        const std::string key = "setting." + std::to_string(i);
        const std::string text = "value number " + std::to_string(i) + " 100%";
        wirelet_value value{};
        switch (i % 4) {
        case 0:
            value.type = WIRELET_TYPE_LONG;
            value.value.as_long = i * 7919;
            break;
        case 1:
            value.type = WIRELET_TYPE_BYTE;
            // Wraps above 255, so key 257 holds 1.
            value.value.as_byte = uint8_t(i);
            break;
        case 2:
            value.type = WIRELET_TYPE_STRING;
            value.value.as_pointer = const_cast<char *>(text.c_str());
            break;
        default:
            value.type = WIRELET_TYPE_BLOB;
            value.value.as_pointer = const_cast<uint8_t *>(blob.data());
            value.length = uint16_t(blob.size());
            break;
        }
        zuvo_registry_insert_key(registry, key.c_str(), &value);
    }
    return registry;
}

// The registry is filled before the timed loop, so the figure covers the store calls alone.
void registry_store(benchmark::State &state, int keys)
{
    zuvo_registry *registry = filled_registry(keys);
    if (!registry) {
        state.SkipWithError("registry not made");
        return;
    }
    int result = 0;
    // Or-ing the results keeps a failure from any iteration, and the loop needs no branch for it.
    for (auto _ : state)
        result |= zuvo_store_registry(registry);
    if (result != 0)
        state.SkipWithError("store failed");
    // Counts keys, not stores: 50 iterations with 1000 keys give 50000 items, so the rate compares
    // across sizes.
    state.SetItemsProcessed(int64_t(state.iterations()) * keys);
    zuvo_destroy_registry(registry);
}

// Stores once before timing, so that each timed reload has a file to read.
void registry_reload(benchmark::State &state, int keys)
{
    zuvo_registry *registry = filled_registry(keys);
    if (!registry || zuvo_store_registry(registry) != 0) {
        state.SkipWithError("registry not stored");
        zuvo_destroy_registry(registry);
        return;
    }
    int result = 0;
    for (auto _ : state)
        result |= zuvo_reload_registry(registry);
    // Index 0 exists at every registered size, so looking it up also catches a reload that reports
    // success but leaves the registry without its keys.
    if (result != 0 || !zuvo_registry_retrieve_key(registry, "setting.0"))
        state.SkipWithError("reload failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * keys);
    zuvo_destroy_registry(registry);
}

} // namespace

void register_storage()
{
    // Tenfold steps show how the cost grows with the number of keys. Real time is used because
    // waiting for the file system does not show in CPU time.
    for (int keys : {10, 100, 1000}) {
        benchmark::RegisterBenchmark(("registry/store/keys:" + std::to_string(keys)).c_str(),
                                     registry_store, keys)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("registry/reload/keys:" + std::to_string(keys)).c_str(),
                                     registry_reload, keys)
            ->UseRealTime();
    }
}

} // namespace bench
