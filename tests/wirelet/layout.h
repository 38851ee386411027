/* Expected offsets of every record, per pointer size: 4 on the 32-bit ARM
 * device, 8 on the 64-bit build host. Shared by the C and C++ checks. */
#ifndef WIRELET_TEST_LAYOUT_H
#define WIRELET_TEST_LAYOUT_H

#include <stddef.h>

#include "wirelet.h"

#if defined(__cplusplus)
/* The check runs in the compiler, so a wrong offset stops the build. The condition doubles as the
   message and shows P and PICK unexpanded, since # takes its argument as written. */
#define LAYOUT_ASSERT(cond) static_assert(cond, #cond)
#else
#define LAYOUT_ASSERT(cond) _Static_assert(cond, #cond)
#endif

/* One pointer, 4 or 8 bytes. A multiple of P, with a few fixed bytes added, fits both builds until
   alignment padding differs between them; from there on PICK gives both numbers. */
#define P ((size_t)sizeof(void *))
#define PICK(p32, p64) (sizeof(void *) == 4 ? (size_t)(p32) : (size_t)(p64))

/* PICK treats a size other than 4 as 8, so this has to hold for the numbers below to mean
   anything. */
LAYOUT_ASSERT(sizeof(void *) == 4 || sizeof(void *) == 8);

LAYOUT_ASSERT(offsetof(wirelet_list, first) == 0);
LAYOUT_ASSERT(offsetof(wirelet_list, last) == P);
LAYOUT_ASSERT(offsetof(wirelet_list, destroy) == 2 * P);
LAYOUT_ASSERT(offsetof(wirelet_list, compare) == 3 * P);
LAYOUT_ASSERT(sizeof(wirelet_list) == 4 * P);

LAYOUT_ASSERT(offsetof(wirelet_list_node, next) == 0);
LAYOUT_ASSERT(offsetof(wirelet_list_node, prev) == P);
LAYOUT_ASSERT(offsetof(wirelet_list_node, data) == 2 * P);
LAYOUT_ASSERT(offsetof(wirelet_list_node, list) == 3 * P);
LAYOUT_ASSERT(offsetof(wirelet_list_node, refcount) == 4 * P);
/* Four pointers and a 4-byte count make 16 + 4 = 20 on 32 bits. On 64 bits 32 + 4 = 36 is rounded
   up to 40, which keeps the pointers aligned in an array of nodes. */
LAYOUT_ASSERT(sizeof(wirelet_list_node) == PICK(20, 40));

LAYOUT_ASSERT(offsetof(wirelet_dstring, text) == 0);
LAYOUT_ASSERT(offsetof(wirelet_dstring, len) == P);
LAYOUT_ASSERT(offsetof(wirelet_dstring, capacity) == P + 4);
LAYOUT_ASSERT(sizeof(wirelet_dstring) == PICK(12, 16));

LAYOUT_ASSERT(offsetof(wirelet_value, type) == 0);
/* On 64 bits 4 bytes of padding follow type, because value starts on an 8-byte boundary. */
LAYOUT_ASSERT(offsetof(wirelet_value, value) == PICK(4, 8));
LAYOUT_ASSERT(offsetof(wirelet_value, length) == PICK(8, 16));
LAYOUT_ASSERT(sizeof(wirelet_value) == PICK(12, 24));

LAYOUT_ASSERT(offsetof(wirelet_queue, listen_fd) == 0);
LAYOUT_ASSERT(offsetof(wirelet_queue, is_server) == 4);
LAYOUT_ASSERT(offsetof(wirelet_queue, connections) == 8);
/* connections is a whole list head inside the queue, not a pointer to one: 8 + 16 = 24, or 8 + 32
   = 40. A member added to wirelet_list therefore shifts what follows here too. */
LAYOUT_ASSERT(offsetof(wirelet_queue, callbacks) == PICK(24, 40));
LAYOUT_ASSERT(offsetof(wirelet_queue, own_connection) == PICK(40, 72));
LAYOUT_ASSERT(offsetof(wirelet_queue, default_data) == PICK(44, 80));
LAYOUT_ASSERT(offsetof(wirelet_queue, new_connection_data) == PICK(48, 88));
LAYOUT_ASSERT(offsetof(wirelet_queue, closed_connection_data) == PICK(52, 96));
LAYOUT_ASSERT(offsetof(wirelet_queue, timeout_data) == PICK(56, 104));
LAYOUT_ASSERT(offsetof(wirelet_queue, default_callback) == PICK(60, 112));
LAYOUT_ASSERT(offsetof(wirelet_queue, new_connection_callback) == PICK(64, 120));
LAYOUT_ASSERT(offsetof(wirelet_queue, closed_connection_callback) == PICK(68, 128));
LAYOUT_ASSERT(offsetof(wirelet_queue, timeout_callback) == PICK(72, 136));
LAYOUT_ASSERT(offsetof(wirelet_queue, timed_out) == PICK(76, 144));
LAYOUT_ASSERT(offsetof(wirelet_queue, fds) == PICK(80, 152));
LAYOUT_ASSERT(offsetof(wirelet_queue, nfds_all) == PICK(84, 160));
LAYOUT_ASSERT(offsetof(wirelet_queue, nfds_sockets) == PICK(88, 164));
LAYOUT_ASSERT(offsetof(wirelet_queue, running) == PICK(92, 168));
/* The two flags take one byte each, and the record's end is rounded up: 94 to 96, or 170 to 176. */
LAYOUT_ASSERT(offsetof(wirelet_queue, exit_requested) == PICK(93, 169));
LAYOUT_ASSERT(sizeof(wirelet_queue) == PICK(96, 176));

LAYOUT_ASSERT(offsetof(wirelet_connection, listener_callback) == 0);
LAYOUT_ASSERT(offsetof(wirelet_connection, connection_data) == P);
LAYOUT_ASSERT(offsetof(wirelet_connection, pollfd) == 2 * P);
LAYOUT_ASSERT(offsetof(wirelet_connection, queue) == 3 * P);
LAYOUT_ASSERT(offsetof(wirelet_connection, fd) == 4 * P);
LAYOUT_ASSERT(offsetof(wirelet_connection, is_listener) == 4 * P + 4);
LAYOUT_ASSERT(offsetof(wirelet_connection, receive_state) == 4 * P + 8);
/* receive_state ends at 28 or 44. The list head after it holds pointers, so on 64 bits it moves up
   to 48. */
LAYOUT_ASSERT(offsetof(wirelet_connection, send_queue) == PICK(28, 48));
LAYOUT_ASSERT(offsetof(wirelet_connection, pending) == PICK(44, 80));
LAYOUT_ASSERT(offsetof(wirelet_connection, send_length) == PICK(60, 112));
LAYOUT_ASSERT(offsetof(wirelet_connection, send_pos) == PICK(64, 116));
LAYOUT_ASSERT(offsetof(wirelet_connection, send_remaining) == PICK(68, 120));
LAYOUT_ASSERT(offsetof(wirelet_connection, send_done) == PICK(72, 124));
LAYOUT_ASSERT(offsetof(wirelet_connection, read_pos) == PICK(76, 128));
LAYOUT_ASSERT(offsetof(wirelet_connection, receive_length) == PICK(80, 132));
LAYOUT_ASSERT(offsetof(wirelet_connection, received) == PICK(84, 136));
LAYOUT_ASSERT(offsetof(wirelet_connection, frame_size) == PICK(88, 140));
LAYOUT_ASSERT(offsetof(wirelet_connection, listener_events) == PICK(92, 144));
/* Another gap on 64 bits: listener_events ends at 148 and the next multiple of 8 is 152. */
LAYOUT_ASSERT(offsetof(wirelet_connection, receive_buffer) == PICK(96, 152));
LAYOUT_ASSERT(offsetof(wirelet_connection, closed) == PICK(100, 160));
LAYOUT_ASSERT(offsetof(wirelet_connection, send_buffer) == PICK(104, 168));
LAYOUT_ASSERT(sizeof(wirelet_connection) == PICK(108, 176));

LAYOUT_ASSERT(offsetof(wirelet_message_element, length) == 0);
LAYOUT_ASSERT(offsetof(wirelet_message_element, port) == 4);
LAYOUT_ASSERT(offsetof(wirelet_message_element, refcount) == 8);
LAYOUT_ASSERT(offsetof(wirelet_message_element, read_pos) == 12);
/* Four 4-byte fields come first, so data starts at 16 for both pointer sizes and only its own
   width changes the total. */
LAYOUT_ASSERT(offsetof(wirelet_message_element, data) == 16);
LAYOUT_ASSERT(sizeof(wirelet_message_element) == PICK(20, 24));

LAYOUT_ASSERT(offsetof(wirelet_callback, user_data) == 0);
LAYOUT_ASSERT(offsetof(wirelet_callback, port) == P);
LAYOUT_ASSERT(offsetof(wirelet_callback, function) == PICK(8, 16));
LAYOUT_ASSERT(sizeof(wirelet_callback) == PICK(12, 24));

LAYOUT_ASSERT(offsetof(wirelet_ready_message, connection) == 0);
LAYOUT_ASSERT(offsetof(wirelet_ready_message, port) == P);
LAYOUT_ASSERT(sizeof(wirelet_ready_message) == 2 * P);

/* This record belongs to the system: a 4-byte descriptor and two 2-byte event masks, with no
   pointer in it. */
LAYOUT_ASSERT(sizeof(struct pollfd) == 8);

#undef P
#undef PICK

#endif
