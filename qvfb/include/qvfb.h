/*
 * qvfb.so: the display server's pointer input plug-in for the virtual
 * framebuffer tool. The tool writes 16-byte pointer records (x, y, button
 * state and a fourth word, four 32-bit integers in the machine's byte order)
 * into a pipe that the server owns; the plug-in turns that byte stream into
 * whole, time-stamped events, one per call.
 *
 * The server loads the object with dlopen, looks up mod_init, the only
 * exported name, and reaches the reader through the operations table of the
 * record that mod_init returns.
 *
 * Plain C; usable from C11 and C++. Field order and widths are the contract
 * with the server. On 32-bit ARM: qvfb_event 20 bytes, qvfb_ops 8 bytes,
 * qvfb_module 16 bytes.
 */
#ifndef QVFB_H
#define QVFB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QVFB_API __attribute__((visibility("default")))
#else
#define QVFB_API
#endif

/* Size of one raw record of the pointer pipe. */
#define QVFB_RECORD_SIZE 16

/*
 * The time-of-day value as the server lays it out: seconds and microseconds
 * in two longs, the classic layout of struct timeval. Spelt out rather than
 * taken from <sys/time.h> so that a build with a 64-bit time_t on 32-bit ARM
 * cannot silently widen the event the server reads.
 */
typedef struct qvfb_time {
    long tv_sec;
    long tv_usec;
} qvfb_time;

/* One pointer event: words 0 to 2 of the raw record, copied bit for bit,
 * and the wall-clock time at which the record became complete. */
typedef struct qvfb_event {
    int32_t x;
    int32_t y;
    int32_t buttons;
    qvfb_time time;
} qvfb_event;

/*
 * Reads at most what is missing of the current record from the pipe.
 * device: a record whose first member is a pointer to the pipe's descriptor.
 * events: room for at least one event; only the first is ever written.
 * unused: ignored.
 * Returns 1 when a record was completed and written to events[0]; -1 on a
 * short read (the bytes are kept for a later call), at end of data and on
 * any error, errno then being what the read left. A failed or empty read
 * changes nothing. The end of data drops a part record, and so does a call
 * that finds a part whose last byte came more than 100 ms before (its
 * writer went away where the end of data never comes, because the server
 * holds the pipe open for writing too): the next writer's records arrive
 * whole.
 */
typedef int (*qvfb_read_function)(void *device, qvfb_event *events, void *unused);

/* The plug-in's operations table; one static instance, never changed. */
typedef struct qvfb_ops {
    qvfb_read_function read;
    void *second_entry; /* always NULL: the plug-in offers nothing there */
} qvfb_ops;

/* The record that mod_init returns. The first three words belong to the
 * server; the plug-in clears them and never reads them. */
typedef struct qvfb_module {
    void *server_words[3];
    const qvfb_ops *ops;
} qvfb_module;

/*
 * Both arguments are ignored. Returns a new record, allocated with malloc,
 * whose ops points to the plug-in's table; NULL when memory runs out. The
 * caller owns the record and frees it with free.
 */
QVFB_API qvfb_module *mod_init(void *unused1, void *unused2);

/* For dlsym users. */
typedef qvfb_module *(*qvfb_mod_init_function)(void *unused1, void *unused2);

#ifdef __cplusplus
}
#endif

#endif
