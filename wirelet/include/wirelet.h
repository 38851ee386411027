/*
 * wirelet: a message bus of framed, typed values over Unix-domain stream
 * sockets, with a poll-driven event loop and blocking waits for one port.
 *
 * Plain C; usable from C11 and C++. Every record is read and written
 * directly by applications, so field order and types are part of the ABI.
 * Memory comes from malloc and goes back with free unless a destroy
 * operation is named.
 */
#ifndef WIRELET_H
#define WIRELET_H

#include <poll.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define WIRELET_API __attribute__((visibility("default")))
#else
#define WIRELET_API
#endif

/* Largest payload of one frame, and the frame with its 2-byte prefix. */
#define WIRELET_MAX_PAYLOAD 65535
#define WIRELET_FRAME_SIZE 65537

/* Value type codes reported by the decoder. */
#define WIRELET_TYPE_END 0
#define WIRELET_TYPE_BYTE 1
#define WIRELET_TYPE_SHORT 2
#define WIRELET_TYPE_LONG 3
#define WIRELET_TYPE_STRING 4
#define WIRELET_TYPE_BLOB 5
#define WIRELET_TYPE_UNKNOWN 6

/* Receive states of a connection. */
#define WIRELET_RECEIVE_COMPLETE 0
#define WIRELET_RECEIVE_READING 2
#define WIRELET_RECEIVE_IDLE 3

typedef struct wirelet_list_node wirelet_list_node;
typedef struct wirelet_list wirelet_list;
typedef struct wirelet_dstring wirelet_dstring;
typedef struct wirelet_value wirelet_value;
typedef struct wirelet_queue wirelet_queue;
typedef struct wirelet_connection wirelet_connection;
typedef struct wirelet_message_element wirelet_message_element;
typedef struct wirelet_callback wirelet_callback;
typedef struct wirelet_ready_message wirelet_ready_message;

/* ---------------------------------------------------------------------
 * Lists and dynamic strings
 * ------------------------------------------------------------------- */

/* Called on an element's data when it is removed with destruction. */
typedef void (*wirelet_destroy_function)(void *data);
/* Sorted insertion: non-zero means new_data goes before existing_data. */
typedef int (*wirelet_compare_function)(void *new_data, void *existing_data);

struct wirelet_list {
    wirelet_list_node *first;
    wirelet_list_node *last;
    wirelet_destroy_function destroy;
    wirelet_compare_function compare;
};

struct wirelet_list_node {
    wirelet_list_node *next;
    wirelet_list_node *prev;
    void *data;
    wirelet_list *list;
    int refcount;
};

struct wirelet_dstring {
    char *text;   /* always NUL-terminated; owned by the record */
    int len;      /* characters without the NUL */
    int capacity; /* bytes allocated for text; always greater than len */
};

/* Sets first and last to NULL and stores both functions; returns the head. */
WIRELET_API wirelet_list *wirelet_list_init(wirelet_list *list, wirelet_destroy_function destroy,
                                            wirelet_compare_function compare);
/* Adds at the end. Returns the new node; NULL for a NULL head or no memory. */
WIRELET_API wirelet_list_node *wirelet_list_add(wirelet_list *list, void *data);
/* Inserts before the first node for which compare(data, node data) is true,
 * or last. NULL for a NULL head, a head without compare, or no memory. */
WIRELET_API wirelet_list_node *wirelet_list_add_sorted(wirelet_list *list, void *data);
/* Moves every node of other, in order, to the front of list; other is left
 * empty. 0; -1 when either head is NULL; -2 when the destroy functions
 * differ (nothing changes on a refusal). */
WIRELET_API int wirelet_list_append(wirelet_list *list, wirelet_list *other);
/* The first node whose data equals the pointer, or NULL. */
WIRELET_API wirelet_list_node *wirelet_find_data(wirelet_list *list, void *data);
/* Unlinks and frees the node; calls the list's destroy on its data first
 * when destroy_data is non-zero. Ignores refcount. */
WIRELET_API void wirelet_list_remove(wirelet_list_node *node, int destroy_data);
/* Removes the first node holding data. 0 removed; -1 none holds it. */
WIRELET_API int wirelet_list_remove_data(wirelet_list *list, void *data, int destroy_data);
/* Returns the new refcount; 0 for a NULL node. */
WIRELET_API int wirelet_list_incref(wirelet_list_node *node);
/* Returns the new refcount; at 0 the node is removed with destruction.
 * 0 for a NULL node. */
WIRELET_API int wirelet_list_decref(wirelet_list_node *node);
/* Destroys every element's data (when destroy is set) and frees every node;
 * the head stays usable. A NULL head is ignored. */
WIRELET_API void wirelet_list_free(wirelet_list *list);

/* A new dstring holding a copy of text; NULL when no memory. Free it with
 * wirelet_destroy_dstring. */
WIRELET_API wirelet_dstring *wirelet_new_dstring(const char *text);
/* Appends text, growing the capacity in steps of 256 bytes. A failed
 * reallocation leaves the string unchanged. */
WIRELET_API void wirelet_append_dstring(wirelet_dstring *dstring, const char *text);
/* Removes the last count characters (all when count >= len). */
WIRELET_API wirelet_dstring *wirelet_cut_dstring(wirelet_dstring *dstring, int count);
/* Frees the record, and its text too when free_text is non-zero; otherwise
 * the caller owns text from now on. NULL is ignored. */
WIRELET_API void wirelet_destroy_dstring(wirelet_dstring *dstring, int free_text);
/* Joins two path parts (either may be NULL). A new malloc'ed string, or
 * NULL when both are NULL or no memory. */
WIRELET_API char *wirelet_path_join(const char *first, const char *second);

/* ---------------------------------------------------------------------
 * Typed values and message composition
 * ------------------------------------------------------------------- */

struct wirelet_value {
    int type; /* WIRELET_TYPE_* */
    union {
        uint8_t as_byte;
        uint16_t as_short;
        int32_t as_long;
        void *as_pointer; /* strings and blobs: into the held frame */
    } value;
    uint16_t length; /* string length without NUL, or blob byte count */
};

/* Resets the composing state and writes the port and the answer port.
 * 1 when begun; 0 for a NULL connection or one without a send buffer. */
WIRELET_API int wirelet_start_message(wirelet_connection *connection, int32_t port,
                                      int32_t answer_port);
/* Discards whatever was composed. Returns the connection. */
WIRELET_API wirelet_connection *wirelet_send_reset(wirelet_connection *connection);
/* The writers append one value: 0 appended; -1 NULL connection (or NULL
 * text, or no send buffer); -2 the value does not fit in the payload.
 * On -1 and -2 nothing changes. */
WIRELET_API int wirelet_write_byte(wirelet_connection *connection, uint8_t value);
WIRELET_API int wirelet_write_short(wirelet_connection *connection, uint16_t value);
WIRELET_API int wirelet_write_long(wirelet_connection *connection, int32_t value);
WIRELET_API int wirelet_write_double(wirelet_connection *connection, double value);
WIRELET_API int wirelet_write_string(wirelet_connection *connection, const char *text);
WIRELET_API int wirelet_write_blob(wirelet_connection *connection, const void *bytes,
                                   unsigned int count);
/* Stores the payload length in the prefix and adds 2 to send_length. Used
 * by the send side. */
WIRELET_API void wirelet_fill_size(wirelet_connection *connection);
/* Decodes the value at read_pos. 0 decoded (type 6 for an unrecognised or
 * truncated value, which is not consumed); -1 NULL argument; -2 no frame
 * held, or the payload is exhausted (type set to 0). */
WIRELET_API int wirelet_read_data(wirelet_connection *connection, wirelet_value *value);
/* Decodes one value per format letter (a b s l c n). A malloc'ed array
 * ended by a record of type 0, freed by the caller; NULL on failure with
 * *error set to -1 (no memory), -2 (read failed), -3 (type mismatch) or
 * -4 (unknown letter). *error is not written on success. */
WIRELET_API wirelet_value *wirelet_read_params(wirelet_connection *connection,
                                               const char *format, int *error);

/* ---------------------------------------------------------------------
 * Endpoints, connections and framed transfer
 * ------------------------------------------------------------------- */

typedef void (*wirelet_port_callback)(int port, int answer_port,
                                      wirelet_connection *connection, void *user_data);
typedef void (*wirelet_connection_callback)(wirelet_connection *connection, void *user_data);
typedef int (*wirelet_timeout_callback)(wirelet_queue *queue, int timed_out, void *user_data);
typedef void (*wirelet_listener_callback)(int fd, int revents, void *user_data);

struct wirelet_queue {
    int listen_fd;
    int is_server;
    wirelet_list connections;
    wirelet_list callbacks;
    wirelet_connection *own_connection;
    void *default_data;
    void *new_connection_data;
    void *closed_connection_data;
    void *timeout_data;
    wirelet_port_callback default_callback;
    wirelet_connection_callback new_connection_callback;
    wirelet_connection_callback closed_connection_callback;
    wirelet_timeout_callback timeout_callback;
    int timed_out; /* 2 before the first poll, 1 timed out, 0 otherwise */
    struct pollfd *fds;
    int nfds_all;
    int nfds_sockets;
    uint8_t running;
    uint8_t exit_requested;
};

struct wirelet_connection {
    wirelet_listener_callback listener_callback;
    void *connection_data;
    struct pollfd *pollfd;
    wirelet_queue *queue;
    int fd;
    int is_listener;
    int receive_state; /* WIRELET_RECEIVE_* */
    wirelet_list send_queue;
    wirelet_list pending;
    int send_length;
    int send_pos;
    int send_remaining;
    int send_done;
    int read_pos;
    int receive_length;
    int received;
    int frame_size;
    uint16_t listener_events;
    unsigned char *receive_buffer;
    uint8_t closed;
    unsigned char *send_buffer;
};

struct wirelet_message_element {
    int length;   /* outgoing: frame size; pending: payload length */
    int port;     /* pending only */
    int refcount; /* 1 at creation */
    int read_pos; /* pending only: just after the port */
    unsigned char *data;
};

/* A new server (listening on path) or client (connected to path) queue, or
 * NULL after printing one fixed message; nothing is left behind. */
WIRELET_API wirelet_queue *wirelet_init(const char *path, int is_server);
/* Closes every connection and frees the queue. 0; -1 for NULL. */
WIRELET_API int wirelet_release(wirelet_queue *queue);
/* The first connection of the queue (a client's connection), or NULL. */
WIRELET_API wirelet_connection *wirelet_get_first_connection(wirelet_queue *queue);
/* A new connection record in no list, or NULL when an allocation fails. */
WIRELET_API wirelet_connection *wirelet_init_conn(wirelet_queue *queue, int with_send_buffer);
/* Accepts one connection. 0 accepted (or not a server); the negative result
 * of accept; -1 for NULL or no memory. */
WIRELET_API int wirelet_accept(wirelet_queue *queue);
WIRELET_API void wirelet_set_new_connection_callback(wirelet_queue *queue,
                                                     wirelet_connection_callback function,
                                                     void *user_data);
/* Closes the socket (not a listener's descriptor), drops queued and pending
 * frames and frees the record. Does not unlink it. NULL is ignored. */
WIRELET_API void wirelet_close_connection(wirelet_connection *connection);
/* The connection's descriptor. */
WIRELET_API int wirelet_get_uid(wirelet_connection *connection);
WIRELET_API void *wirelet_get_connection_data(wirelet_connection *connection);
WIRELET_API void wirelet_set_connection_data(wirelet_connection *connection, void *data);
/* wirelet_server_send(connection, connection, 0). */
WIRELET_API int wirelet_send(wirelet_connection *connection);
/* Sends the source's composed message (or, with forward, its held frame) to
 * the target. 0 sent or queued; -1 a NULL connection; -2 the target has no
 * socket or is closed; -3 the message is empty; -4 no memory for the queued
 * copy (the composed message stays in place). */
WIRELET_API int wirelet_server_send(wirelet_connection *source, wirelet_connection *target,
                                    int forward);
/* A new outgoing element holding a copy of the composed frame, or NULL. */
WIRELET_API wirelet_message_element *wirelet_create_send_message_element(
    wirelet_connection *connection);
/* Writes what remains of one frame. 0 complete; 1 more remains; -2 failed. */
WIRELET_API int wirelet_send_part(wirelet_connection *connection, const unsigned char *data,
                                  int length);
/* Drops one reference; frees the element and its data at 0. NULL ignored. */
WIRELET_API void wirelet_destroy_message_element(wirelet_message_element *element);
/* A pending element that takes over the connection's held frame, or NULL. */
WIRELET_API wirelet_message_element *wirelet_create_receive_message_element(
    wirelet_connection *connection, int port);
/* 0 a frame is complete; 1 part of a frame was read; 2 end of stream or
 * read error (the partial frame is dropped). */
WIRELET_API int wirelet_receive_part(wirelet_connection *connection);
/* Blocking receive of one frame, nothing consumed. 0 held; 1 nothing in
 * time (timeout > 0); -1 unusable connection; -2 end of stream or error. */
WIRELET_API int wirelet_receive(wirelet_connection *connection, int timeout);

/* ---------------------------------------------------------------------
 * Event loop, port callbacks, listeners and waiting
 * ------------------------------------------------------------------- */

struct wirelet_callback {
    void *user_data;
    int port;
    wirelet_port_callback function;
};

struct wirelet_ready_message {
    wirelet_connection *connection;
    int port;
};

/* 0; -2 for a NULL function; -1 no memory. Replaces an existing record. */
WIRELET_API int wirelet_add_callback(wirelet_queue *queue, int port,
                                     wirelet_port_callback function, void *user_data);
/* 0 removed; -1 no record serves the port. */
WIRELET_API int wirelet_remove_callback(wirelet_queue *queue, int port);
WIRELET_API void wirelet_free_callback(wirelet_callback *callback);
WIRELET_API void wirelet_set_default_callback(wirelet_queue *queue, wirelet_port_callback function,
                                              void *user_data);
WIRELET_API void wirelet_set_closed_connection_callback(wirelet_queue *queue,
                                                        wirelet_connection_callback function,
                                                        void *user_data);
WIRELET_API void wirelet_set_timeout_callback(wirelet_queue *queue,
                                              wirelet_timeout_callback function,
                                              void *user_data);
/* Installed by wirelet_init: ends the process with exit status 255. */
WIRELET_API void wirelet_default_closed_connection_callback(wirelet_connection *connection,
                                                            void *user_data)
    __attribute__((noreturn));
/* Watches a descriptor of the application's. 0; -1 NULL queue or function,
 * no memory, or the poll set cannot be rebuilt. */
WIRELET_API int wirelet_add_listener(wirelet_queue *queue, int fd, uint16_t events,
                                     wirelet_listener_callback function, void *user_data);
/* 0 removed; -1 no listener entry has that descriptor. */
WIRELET_API int wirelet_remove_listener(wirelet_queue *queue, int fd);

/* The loop's own steps; applications use wirelet_run_loop,
 * wirelet_wait_for_port and wirelet_exit_loop. */
WIRELET_API struct pollfd *wirelet_fill_polling(wirelet_queue *queue, int listening);
WIRELET_API void wirelet_destroy_polling(wirelet_queue *queue);
WIRELET_API int wirelet_read_message(wirelet_queue *queue, int listening,
                                     wirelet_ready_message *out, int all);
WIRELET_API int wirelet_do_read_from_loop(wirelet_connection *connection, wirelet_queue *queue,
                                          wirelet_ready_message *out);
WIRELET_API int wirelet_do_callback(wirelet_queue *queue, wirelet_ready_message *message);
WIRELET_API int wirelet_do_write_from_loop(wirelet_connection *connection, wirelet_queue *queue);
WIRELET_API int wirelet_do_close_conn(wirelet_connection *connection, wirelet_queue *queue);
WIRELET_API void wirelet_run_pending_callbacks(wirelet_queue *queue,
                                               wirelet_connection *connection);

/* Runs until wirelet_exit_loop. 0; -1 when the poll set cannot be built. */
WIRELET_API int wirelet_run_loop(wirelet_queue *queue);
/* Clears running. 0; -1 for NULL. */
WIRELET_API int wirelet_exit_loop(wirelet_queue *queue);
/* Waits for a message on port arriving on connection, dispatching (all = 1)
 * or holding back (all = 0, except port 0) the others. 0 the message is
 * held with only its port consumed, or the loop was stopped; -1 NULL
 * connection, no queue, or no poll set; -2 port 0. */
WIRELET_API int wirelet_wait_for_port(wirelet_connection *connection, int port, int all);

#ifdef __cplusplus
}
#endif

#endif /* WIRELET_H */
