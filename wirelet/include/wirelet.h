/**
 * @file wirelet.h
 * @brief wirelet: a message bus of framed, typed values over Unix-domain
 * stream sockets, with a poll-driven event loop and blocking waits for one
 * port.
 *
 * Plain C; usable from C11 and C++. Every record is read and written
 * directly by applications, so field order and types are part of the ABI.
 * Memory comes from malloc and goes back with free unless a destroy
 * operation is named.
 *
 * A message is a frame: a 2-byte big-endian payload length, then typed
 * values. Its first two values are longs, the port it is addressed to and
 * the port an answer should go to. Decoded strings and blobs point into the
 * frame held on the connection and live only until the next frame is begun
 * there.
 *
 * Nothing here is thread-safe: one queue belongs to one thread, and every
 * callback runs on it, inside wirelet_run_loop() or wirelet_wait_for_port().
 *
 * Inside a callback a program may compose and send messages, wait for a
 * port (the nested wait follows the same rules), add and remove port
 * callbacks and listeners, close the connection it was called for, and stop
 * the loop with wirelet_exit_loop(); messages held back by a nested wait are
 * dispatched once the loop runs again. It must not release the queue it
 * runs in with wirelet_release(). Lists, dynamic strings and the value
 * readers keep no shared state: separate objects may be used on separate
 * threads.
 *
 * Inside the loop and the waits no read waits for a peer: a frame is taken
 * as far as the socket has it and finished when the rest arrives, so a peer
 * that stalls in the middle of a frame holds up no other. Each connection
 * reads ahead into a buffer of its own and cuts frames out of it, so an
 * application must never read a bus socket itself (the bytes it took would
 * be missing from the stream, and frames already read ahead would be missed
 * by its poll); it watches the bus through the loop or a wait.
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

/** Largest payload of one frame. */
#define WIRELET_MAX_PAYLOAD 65535
/** Largest frame: the payload with its 2-byte length prefix. */
#define WIRELET_FRAME_SIZE 65537

/** Value type: the end of the payload (also ends wirelet_read_params() arrays). */
#define WIRELET_TYPE_END 0
/** Value type: an unsigned 8-bit byte. */
#define WIRELET_TYPE_BYTE 1
/** Value type: an unsigned 16-bit short. */
#define WIRELET_TYPE_SHORT 2
/** Value type: a signed 32-bit long. */
#define WIRELET_TYPE_LONG 3
/** Value type: a NUL-terminated string inside the frame. */
#define WIRELET_TYPE_STRING 4
/** Value type: a byte block inside the frame. */
#define WIRELET_TYPE_BLOB 5
/** Value type: an unrecognised or truncated value; it is not consumed. */
#define WIRELET_TYPE_UNKNOWN 6

/** Receive state: a whole frame is held on the connection. */
#define WIRELET_RECEIVE_COMPLETE 0
/** Receive state: part of a frame has been read. */
#define WIRELET_RECEIVE_READING 2
/** Receive state: the last frame has been dispatched; nothing is being read. */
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

/** Called on an element's data when it is removed with destruction. */
typedef void (*wirelet_destroy_function)(void *data);
/** Sorted insertion: non-zero means new_data goes before existing_data. */
typedef int (*wirelet_compare_function)(void *new_data, void *existing_data);

/**
 * A doubly linked list of untyped data pointers. The head is usually
 * embedded in a record or a global. The list owns its nodes, and owns the
 * data only through destroy: wirelet_list_free() always destroys the data
 * (when destroy is set), the removal operations only when asked to.
 */
struct wirelet_list {
    wirelet_list_node *first;         /**< first node, NULL when empty */
    wirelet_list_node *last;          /**< last node, NULL when empty */
    wirelet_destroy_function destroy; /**< destroys an element's data; may be NULL */
    wirelet_compare_function compare; /**< ordering of wirelet_list_add_sorted(); may be NULL */
};

/** One node of a wirelet_list; allocated and freed by the list. */
struct wirelet_list_node {
    wirelet_list_node *next; /**< following node, NULL for the last */
    wirelet_list_node *prev; /**< preceding node, NULL for the first */
    void *data;              /**< the element */
    wirelet_list *list;      /**< the list the node belongs to */
    int refcount;            /**< references taken with wirelet_list_incref(); 1 when added */
};

/** A growable NUL-terminated string, grown in steps of 256 bytes. */
struct wirelet_dstring {
    char *text;   /**< always NUL-terminated; owned by the record */
    int len;      /**< characters without the NUL */
    int capacity; /**< bytes allocated for text; always greater than len */
};

/** Sets first and last to NULL and stores both functions (either may be
 * NULL). Does not free nodes a used head still holds. Returns the head. */
WIRELET_API wirelet_list *wirelet_list_init(wirelet_list *list, wirelet_destroy_function destroy,
                                            wirelet_compare_function compare);
/** Adds data at the end. Returns the new node (refcount 1); NULL for a NULL
 * head or no memory. The list does not copy data. */
WIRELET_API wirelet_list_node *wirelet_list_add(wirelet_list *list, void *data);
/** Inserts before the first node for which compare(data, node data) is
 * non-zero, or last. Returns the new node; NULL for a NULL head, a head
 * without compare, or no memory. */
WIRELET_API wirelet_list_node *wirelet_list_add_sorted(wirelet_list *list, void *data);
/** Moves every node of other, in order, to the front of list; other is
 * left empty, and its nodes now belong to list. Returns 0; -1 when either
 * head is NULL; -2 when the destroy functions differ (nothing changes on a
 * refusal). */
WIRELET_API int wirelet_list_append(wirelet_list *list, wirelet_list *other);
/** Returns the first node whose data is the pointer given, or NULL (also
 * for a NULL head). */
WIRELET_API wirelet_list_node *wirelet_find_data(wirelet_list *list, void *data);
/** Unlinks and frees the node; calls the list's destroy on its data first
 * when destroy_data is non-zero and destroy is set. Ignores refcount. A
 * NULL node is ignored. */
WIRELET_API void wirelet_list_remove(wirelet_list_node *node, int destroy_data);
/** Removes the first node holding data, as wirelet_list_remove(). Returns 0
 * when removed; -1 when no node holds it. */
WIRELET_API int wirelet_list_remove_data(wirelet_list *list, void *data, int destroy_data);
/** Takes one more reference on the node. Returns the new refcount; 0 for a
 * NULL node. */
WIRELET_API int wirelet_list_incref(wirelet_list_node *node);
/** Drops one reference. At 0 the node is removed with destruction of its
 * data, and must not be used any more. Returns the new refcount; 0 for a
 * NULL node. */
WIRELET_API int wirelet_list_decref(wirelet_list_node *node);
/** Destroys every element's data (when destroy is set) and frees every
 * node; the head itself is not freed and stays usable, empty. A NULL head
 * is ignored. */
WIRELET_API void wirelet_list_free(wirelet_list *list);

/** Returns a new dstring holding a copy of text; NULL when no
 * memory. Free it with wirelet_destroy_dstring(). */
WIRELET_API wirelet_dstring *wirelet_new_dstring(const char *text);
/** Appends a copy of text, growing the capacity in steps of 256 bytes;
 * text may move. A failed reallocation leaves the string unchanged. */
WIRELET_API void wirelet_append_dstring(wirelet_dstring *dstring, const char *text);
/** Removes the last count characters (all when count >= len); the
 * capacity stays. Returns the string. */
WIRELET_API wirelet_dstring *wirelet_cut_dstring(wirelet_dstring *dstring, int count);
/** Frees the record, and its text too when free_text is non-zero;
 * otherwise the caller owns text from now on and frees it with free().
 * NULL is ignored. */
WIRELET_API void wirelet_destroy_dstring(wirelet_dstring *dstring, int free_text);
/** Joins two path parts with one '/' between them; either may be NULL (the
 * other is copied), and an absolute second part replaces the first. One
 * trailing '/' of the result is dropped. Returns a new string that the
 * caller frees with free(), or NULL when both are NULL or no memory. */
WIRELET_API char *wirelet_path_join(const char *first, const char *second);

/* ---------------------------------------------------------------------
 * Typed values and message composition
 * ------------------------------------------------------------------- */

/** One decoded bus value. Strings and blobs are not copied: they point into
 * the frame held on the connection. */
struct wirelet_value {
    int type; /**< WIRELET_TYPE_* */
    /** The value; the member that type names. */
    union {
        uint8_t as_byte;
        uint16_t as_short;
        int32_t as_long;
        void *as_pointer; /**< strings and blobs: into the held frame */
    } value;
    uint16_t length; /**< string length without NUL, or blob byte count */
};

/** Begins a message in the connection's send buffer: resets the composing
 * state and writes the port and the answer port. Returns 1 when begun; 0
 * for a NULL connection or one without a send buffer (a server composes in
 * its own_connection). */
WIRELET_API int wirelet_start_message(wirelet_connection *connection, int32_t port,
                                      int32_t answer_port);
/** Discards whatever was composed. Returns the connection. */
WIRELET_API wirelet_connection *wirelet_send_reset(wirelet_connection *connection);
/** Appends a byte to the message being composed. Returns 0 appended; -1 a
 * NULL connection or one without a send buffer; -2 the value does not fit
 * in the payload. On -1 and -2 nothing changes. */
WIRELET_API int wirelet_write_byte(wirelet_connection *connection, uint8_t value);
/** Appends a short; results as wirelet_write_byte(). */
WIRELET_API int wirelet_write_short(wirelet_connection *connection, uint16_t value);
/** Appends a long; results as wirelet_write_byte(). */
WIRELET_API int wirelet_write_long(wirelet_connection *connection, int32_t value);
/** Appends a double as tag 6 and its 8-byte image, most significant byte
 * first (9 bytes of room). The decoder reports it as WIRELET_TYPE_UNKNOWN,
 * and nothing in the system reads one. Results as wirelet_write_byte(). */
WIRELET_API int wirelet_write_double(wirelet_connection *connection, double value);
/** Appends a copy of a NUL-terminated string; results as
 * wirelet_write_byte(), and -1 for NULL text. */
WIRELET_API int wirelet_write_string(wirelet_connection *connection, const char *text);
/** Appends a copy of count bytes as a blob; results as
 * wirelet_write_byte(). */
WIRELET_API int wirelet_write_blob(wirelet_connection *connection, const void *bytes,
                                   unsigned int count);
/** Stores the payload length in the frame's prefix and adds 2 to
 * send_length. Used by the send side; applications call wirelet_send(). */
WIRELET_API void wirelet_fill_size(wirelet_connection *connection);
/** Decodes the value at the connection's read position into *value and
 * moves past it. Strings and blobs point into the held frame. Returns 0
 * decoded (type WIRELET_TYPE_UNKNOWN for an unrecognised or truncated
 * value, which is not consumed); -1 a NULL argument; -2 no frame held, or
 * the payload is exhausted (type set to WIRELET_TYPE_END). */
WIRELET_API int wirelet_read_data(wirelet_connection *connection, wirelet_value *value);
/** Decodes one value per format letter: a any type, b byte, s short,
 * l long, c string, n blob. Returns an array ended by a record of type
 * WIRELET_TYPE_END, which the caller frees with free(); its strings and
 * blobs point into the held frame. NULL on failure with *error (when error
 * is not NULL) set to -1 (no memory), -2 (a read failed), -3 (a value of
 * another type) or -4 (an unknown letter). *error is not written on
 * success. */
WIRELET_API wirelet_value *wirelet_read_params(wirelet_connection *connection, const char *format,
                                               int *error);

/* ---------------------------------------------------------------------
 * Endpoints, connections and framed transfer
 * ------------------------------------------------------------------- */

/** Called for a message on a port; the frame is held on connection with the
 * port and the answer port consumed, so the body is read with
 * wirelet_read_data() or wirelet_read_params(). */
typedef void (*wirelet_port_callback)(int port, int answer_port, wirelet_connection *connection,
                                      void *user_data);
/** Called for a new connection, or for one whose peer hung up (the record
 * is freed right after the call returns). */
typedef void (*wirelet_connection_callback)(wirelet_connection *connection, void *user_data);
/** Chooses the next poll's timeout in milliseconds (negative: no limit);
 * timed_out is 2 before the first poll, 1 when the last poll timed out and
 * 0 otherwise. */
typedef int (*wirelet_timeout_callback)(wirelet_queue *queue, int timed_out, void *user_data);
/** Called when a watched descriptor is ready, with the poll's returned
 * events; it is expected to consume what made the descriptor ready. */
typedef void (*wirelet_listener_callback)(int fd, int revents, void *user_data);

/** A bus endpoint: a server listening on a socket path, or a client with
 * one connection to it. Made by wirelet_init(), freed by wirelet_release(). */
struct wirelet_queue {
    int listen_fd;                          /**< the server's listening socket; 0 for a client */
    int is_server;                          /**< 1 for a server queue */
    wirelet_list connections;               /**< peer connections and listener entries */
    wirelet_list callbacks;                 /**< wirelet_callback records, one per port */
    wirelet_connection *own_connection;     /**< a server's composing record (no socket) */
    void *default_data;                     /**< user data of default_callback */
    void *new_connection_data;              /**< user data of new_connection_callback */
    void *closed_connection_data;           /**< user data of closed_connection_callback */
    void *timeout_data;                     /**< user data of timeout_callback */
    wirelet_port_callback default_callback; /**< for ports without a callback; may be NULL */
    wirelet_connection_callback new_connection_callback;    /**< may be NULL */
    wirelet_connection_callback closed_connection_callback; /**< may be NULL */
    wirelet_timeout_callback timeout_callback; /**< chooses poll timeouts; may be NULL */
    int timed_out;          /**< 2 before the first poll, 1 timed out, 0 otherwise */
    struct pollfd *fds;     /**< the poll set, NULL when none is built */
    int nfds_all;           /**< entries of fds */
    int nfds_sockets;       /**< socket entries at the front of fds */
    uint8_t running;        /**< cleared by wirelet_exit_loop() */
    uint8_t exit_requested; /**< set by the application's protocol layer; the bus never sets it */
};

/** One peer connection of a queue, or a listener entry watching a
 * descriptor of the application's. Owned by its queue. */
struct wirelet_connection {
    wirelet_listener_callback listener_callback; /**< listener entries only */
    void *connection_data;                       /**< the user's data; a listener's user data */
    struct pollfd *pollfd;                       /**< its entry of the queue's poll set, or NULL */
    wirelet_queue *queue;                        /**< the queue it belongs to */
    int fd;                                      /**< the socket, or the listener's descriptor */
    int is_listener;                             /**< 1 for a listener entry */
    int receive_state;                           /**< WIRELET_RECEIVE_* */
    wirelet_list send_queue;                     /**< frames waiting to be written */
    wirelet_list pending;                        /**< messages held back by waits */
    int send_length;                             /**< bytes composed in send_buffer */
    int send_pos;                                /**< bytes of the current frame written */
    int send_remaining;                          /**< bytes of the current frame still to write */
    int send_done;                 /**< 1 when the last frame was written completely */
    int read_pos;                  /**< decoding position in receive_buffer */
    int receive_length;            /**< payload length of the held frame */
    int received;                  /**< bytes of the current frame read so far */
    int frame_size;                /**< size of the current frame with its prefix */
    uint16_t listener_events;      /**< poll events a listener asks for */
    unsigned char *receive_buffer; /**< the frame being read or held */
    uint8_t closed;                /**< 1 once the peer hung up */
    unsigned char *send_buffer;    /**< composing buffer; NULL for accepted connections */
};

/** One queued outgoing frame (or piece of one: what remains of a frame the
 * socket took in part, or the header and the lent bytes of a
 * wirelet_send_lent() frame, queued as two pieces), or one held-back
 * incoming frame. */
struct wirelet_message_element {
    int length;          /**< outgoing: bytes of data; pending: payload length */
    int port;            /**< pending only */
    int refcount;        /**< 1 at creation */
    int read_pos;        /**< pending only: just after the port */
    unsigned char *data; /**< the bytes, owned by the element (lent: the sender's) */
};

/** Makes a server queue listening on the Unix socket path (an old socket
 * file there is replaced), or a client queue connected to it. The client's
 * connection is its first connection. The default closed-connection
 * callback, which ends the process, is installed. Returns the queue, freed
 * with wirelet_release(); NULL after printing one fixed line on standard
 * output, with nothing left behind. */
WIRELET_API wirelet_queue *wirelet_init(const char *path, int is_server);
/** Closes every connection (without calling the closed-connection
 * callback), frees the poll set and the queue. Returns 0; -1 for NULL. */
WIRELET_API int wirelet_release(wirelet_queue *queue);
/** Returns the first connection of the queue (a client's connection to its
 * server), or NULL for a NULL queue or none. */
WIRELET_API wirelet_connection *wirelet_get_first_connection(wirelet_queue *queue);
/** Returns a new connection record that belongs to no list yet (with a
 * send buffer when asked), or NULL when an allocation fails. Used by the
 * bus itself. */
WIRELET_API wirelet_connection *wirelet_init_conn(wirelet_queue *queue, int with_send_buffer);
/** Accepts one connection on a server queue, appends it to connections and
 * calls the new-connection callback. Returns 0 accepted (or not a server);
 * the negative result of accept; -1 for NULL or no memory (after printing a
 * fixed line). */
WIRELET_API int wirelet_accept(wirelet_queue *queue);
/** Sets the callback called for each accepted connection (NULL: none). */
WIRELET_API void wirelet_set_new_connection_callback(wirelet_queue *queue,
                                                     wirelet_connection_callback function,
                                                     void *user_data);
/** Closes the socket (not a listener's descriptor, which stays the
 * application's), drops queued and pending frames and frees the record. It
 * does not unlink the record from its queue: the destroy function of the
 * queue's connection list. NULL is ignored. */
WIRELET_API void wirelet_close_connection(wirelet_connection *connection);
/** Returns the connection's descriptor, which names it in printed messages. */
WIRELET_API int wirelet_get_uid(wirelet_connection *connection);
/** Returns the user's data of the connection; NULL for a NULL connection. */
WIRELET_API void *wirelet_get_connection_data(wirelet_connection *connection);
/** Sets the user's data of the connection; a NULL connection is ignored.
 * The bus never frees it. */
WIRELET_API void wirelet_set_connection_data(wirelet_connection *connection, void *data);
/** Sends the message composed on a client's connection:
 * wirelet_server_send(connection, connection, 0). */
WIRELET_API int wirelet_send(wirelet_connection *connection);
/** Sends the source's composed message (or, with forward non-zero, a copy
 * of the frame held on the source, as received) to the target. With nothing
 * queued ahead of it the frame is written at once, straight from where it
 * was composed or received: without a poll set the call waits for room;
 * with one (inside the loop or a wait) it writes what the socket takes
 * without waiting and queues a copy of the rest, which the loop writes when
 * the socket has room, every queued frame of a connection in one gathering
 * write. Behind queued frames the frame is queued too. In a callback of the
 * loop, a dispatch or a wait, the frames that follow the first one a
 * connection was sent since the last pass are gathered (up to 16 KiB) and
 * written with one call by the next pass, a wait, the end of the loop, of
 * the dispatch or of the process, or when the next one does not fit; a
 * send from outside them goes out at once. Returns 0 sent or
 * queued; -1 a NULL connection; -2 the target has no socket, is closed, or
 * is being closed past its limit (wirelet_set_limits()); -3 the message is
 * empty; -4 no memory for the queued copy (the composed message stays in
 * place when nothing of it went out; otherwise the target is closed by the
 * loop's next pass, its stream being cut mid-frame). */
WIRELET_API int wirelet_server_send(wirelet_connection *source, wirelet_connection *target,
                                    int forward);
/** Sends the message composed on a client's connection with a blob of
 * count bytes at bytes appended: the frame on the wire is the one that
 * wirelet_write_blob() and wirelet_send() make, but the bytes are written
 * from where they lie instead of being copied into the message. What the
 * socket does not take at once is queued, the bytes' part of it pointing at
 * them: they are lent to the connection until wirelet_settle_lent(), and
 * the caller keeps them unchanged and alive until it has called that
 * (before returning them to whoever owns them). Results as wirelet_send();
 * -3 also when the blob does not fit the frame or bytes is NULL with a
 * count. */
WIRELET_API int wirelet_send_lent(wirelet_connection *connection, const void *bytes,
                                  unsigned int count);
/** Gives every queued frame of the connection its own copy of the bytes
 * lent by wirelet_send_lent(), so that nothing refers to them any more; a
 * frame already written needs none. Returns 0; -1 for NULL; -4 no memory for
 * a copy: the connection's queued frames are dropped unwritten and the loop
 * closes it at its next pass (nothing refers to the bytes either way). */
WIRELET_API int wirelet_settle_lent(wirelet_connection *connection);
/** Returns a new outgoing element holding a copy of the composed frame,
 * freed with wirelet_destroy_message_element(); NULL when no memory. */
WIRELET_API wirelet_message_element *
wirelet_create_send_message_element(wirelet_connection *connection);
/** Writes what remains of one frame, as far as the socket takes it. Returns
 * 0 complete; 1 more remains; -2 the write failed. */
WIRELET_API int wirelet_send_part(wirelet_connection *connection, const unsigned char *data,
                                  int length);
/** Drops one reference; frees the element and its data at 0. NULL is
 * ignored. */
WIRELET_API void wirelet_destroy_message_element(wirelet_message_element *element);
/** Returns a pending element for port that takes over the frame held on
 * the connection (the connection no longer holds it), or NULL when no
 * memory. */
WIRELET_API wirelet_message_element *
wirelet_create_receive_message_element(wirelet_connection *connection, int port);
/** Reads what is available of the current frame: without a poll set it
 * waits for the prefix, then takes the body as it comes; inside a poll set
 * it takes only what is there. Returns 0 a frame is complete and held; 1
 * part of a frame was read (or nothing yet); 2 end of stream or read error
 * (the partial frame is dropped). */
WIRELET_API int wirelet_receive_part(wirelet_connection *connection);
/** Blocking receive of one frame, outside the loop; no value is consumed.
 * timeout in milliseconds, 0 or less waits without limit. Returns 0 a frame
 * is held; 1 nothing arrived in time; -1 unusable connection; -2 end of
 * stream or read error. */
WIRELET_API int wirelet_receive(wirelet_connection *connection, int timeout);

/* ---------------------------------------------------------------------
 * Event loop, port callbacks, listeners and waiting
 * ------------------------------------------------------------------- */

/** The callback registered for one port, kept in the queue's callbacks. */
struct wirelet_callback {
    void *user_data;                /**< passed to function */
    int port;                       /**< the port served */
    wirelet_port_callback function; /**< called for each message on port */
};

/** A message whose frame is complete and whose port has been read. */
struct wirelet_ready_message {
    wirelet_connection *connection; /**< the connection holding the frame */
    int port;                       /**< the message's port */
};

/** Registers function for messages on port; a record for the port is
 * updated in place. Returns 0; -2 for a NULL function; -1 no memory. */
WIRELET_API int wirelet_add_callback(wirelet_queue *queue, int port, wirelet_port_callback function,
                                     void *user_data);
/** Removes and frees the record of port. Returns 0 removed; -1 no record
 * serves the port. */
WIRELET_API int wirelet_remove_callback(wirelet_queue *queue, int port);
/** Frees a callback record (the destroy function of the callback list);
 * NULL is ignored. */
WIRELET_API void wirelet_free_callback(wirelet_callback *callback);
/** Sets the callback for messages on ports without a record (NULL: such
 * messages are dropped without a word). */
WIRELET_API void wirelet_set_default_callback(wirelet_queue *queue, wirelet_port_callback function,
                                              void *user_data);
/** Sets the callback called when a peer hangs up, before its record is
 * freed (NULL: none; the connection is closed silently). */
WIRELET_API void wirelet_set_closed_connection_callback(wirelet_queue *queue,
                                                        wirelet_connection_callback function,
                                                        void *user_data);
/** Sets the callback that chooses each poll's timeout (NULL: polls wait
 * without limit). */
WIRELET_API void wirelet_set_timeout_callback(wirelet_queue *queue,
                                              wirelet_timeout_callback function, void *user_data);
/** Installed by wirelet_init(): ends the process with exit status 255, so
 * that losing any peer ends a program that did not choose otherwise. */
WIRELET_API void wirelet_default_closed_connection_callback(wirelet_connection *connection,
                                                            void *user_data)
    __attribute__((noreturn));
/** Watches a descriptor of the application's for events, calling function
 * from the loop (and from waits that poll every entry). The bus never
 * reads, writes or closes the descriptor. Returns 0; -1 NULL queue or
 * function, no memory, or the poll set cannot be rebuilt. */
WIRELET_API int wirelet_add_listener(wirelet_queue *queue, int fd, uint16_t events,
                                     wirelet_listener_callback function, void *user_data);
/** Stops watching the descriptor (it is not closed). Returns 0 removed; -1
 * no listener entry has that descriptor. */
WIRELET_API int wirelet_remove_listener(wirelet_queue *queue, int fd);

/* The loop's own steps follow; applications use wirelet_run_loop(),
 * wirelet_wait_for_port() and wirelet_exit_loop(). listening is the queue's
 * listen_fd for a server and 0 for a client. */

/** Loop step: returns a new poll array for the queue's connections (and
 * the listening socket when listening is not 0), pointing each connection
 * at its entry; the caller frees the old array and stores the new one in
 * fds. NULL when no memory. */
WIRELET_API struct pollfd *wirelet_fill_polling(wirelet_queue *queue, int listening);
/** Loop step: frees the poll set; sends write at once from then on. */
WIRELET_API void wirelet_destroy_polling(wirelet_queue *queue);
/** Loop step: polls until one message is ready (all = 1 polls listeners
 * too), accepting connections and closing hung-up ones on the way. Returns
 * 1 a message is ready in *out; 0 the loop was stopped; -1 the poll set
 * could not be rebuilt; 2 a poll timed out or failed and out is NULL. */
WIRELET_API int wirelet_read_message(wirelet_queue *queue, int listening,
                                     wirelet_ready_message *out, int all);
/** Loop step: reads from a connection with input. Returns 1 a message is
 * ready in *out; 0 no complete frame yet (or a read error); -1 the frame
 * does not start with a long (it is not dispatched). */
WIRELET_API int wirelet_do_read_from_loop(wirelet_connection *connection, wirelet_queue *queue,
                                          wirelet_ready_message *out);
/** Loop step: reads the answer port and calls the port's callback, or the
 * default callback. Returns 0; -1 when the answer port is not a long
 * (nothing is called). */
WIRELET_API int wirelet_do_callback(wirelet_queue *queue, wirelet_ready_message *message);
/** Loop step: advances the head of the send queue by one write. Returns 0. */
WIRELET_API int wirelet_do_write_from_loop(wirelet_connection *connection, wirelet_queue *queue);
/** Loop step: calls the closed-connection callback, then removes and frees
 * the connection. Returns 0; -1 when either is NULL or the connection is
 * not in the queue. */
WIRELET_API int wirelet_do_close_conn(wirelet_connection *connection, wirelet_queue *queue);
/** Loop step: dispatches the messages that waits held back on the
 * connection, oldest first, as if they had just arrived. */
WIRELET_API void wirelet_run_pending_callbacks(wirelet_queue *queue,
                                               wirelet_connection *connection);

/* Running the bus inside another event loop (GLib, libuv, a select()
 * loop): watch wirelet_get_fd() for input, keep a timer at
 * wirelet_get_timeout(), and call wirelet_dispatch() when either fires;
 * read the timeout again after every dispatch, and after sending from
 * outside a callback. */

/** Returns one descriptor that becomes readable whenever the queue has
 * input, room for queued frames, a connection to accept or close, or a
 * listener's events: the queue's readiness set. It stays the same for the
 * queue's life and is closed by wirelet_release(); the application only
 * watches it (never reads it or closes it). Builds the poll set when there
 * is none. -1 for NULL, no memory, or a system without epoll (then use
 * wirelet_run_loop()). */
WIRELET_API int wirelet_get_fd(wirelet_queue *queue);
/** Returns how long the application's loop may wait before the next
 * wirelet_dispatch(), in milliseconds: 0 when there is work that the
 * descriptor cannot show (frames already read ahead, frames queued since
 * the last dispatch, held-back messages), otherwise the timeout callback's
 * choice (it is called with timed_out as before a poll); -1 waits without
 * limit, also for NULL. */
WIRELET_API int wirelet_get_timeout(wirelet_queue *queue);
/** One pass of the loop that never waits: dispatches what is ready and
 * what waits held back, by the loop's rules (one message per pass, ready
 * connections in turns, one message a turn, held-back messages in their
 * connection's turns before its later ones, accepting, closing hung-up
 * connections, listener callbacks), at most 64 messages, held-back ones
 * included.
 * wirelet_exit_loop() inside a callback ends this dispatch early; running
 * is kept as a wait keeps it. Returns the count of messages dispatched;
 * -1 for NULL or when the poll set cannot be built. */
WIRELET_API int wirelet_dispatch(wirelet_queue *queue);

/** Bounds what a queue keeps for each of its connections, in bytes (a
 * frame counts its size and 64 bytes for the records that hold it): the
 * frames queued for writing, and the messages that waits hold back. A
 * connection past either limit is closed before the next poll as if its
 * peer had hung up (the closed-connection callback sees it marked closed),
 * and sends to it return -2 meanwhile: a peer that does not read, or a
 * flood on a port nobody waits for, costs at most the limit. 0 or less
 * sets the default, 4 MiB, which every queue has until it is changed.
 * Returns 0; -1 for NULL or no memory. */
WIRELET_API int wirelet_set_limits(wirelet_queue *queue, int32_t output_bytes, int32_t held_bytes);

/** Runs the event loop: dispatches the held-back messages, then every
 * message as it arrives, until wirelet_exit_loop(). Returns 0; -1 when the
 * poll set cannot be built. */
WIRELET_API int wirelet_run_loop(wirelet_queue *queue);
/** Stops the loop, and a wait in progress, once the current callback has
 * returned (clears running). Returns 0; -1 for NULL. */
WIRELET_API int wirelet_exit_loop(wirelet_queue *queue);
/** Waits for a message on port arriving on connection, dispatching (all = 1)
 * or holding back for the loop (all = 0; messages on port 0 are always
 * dispatched) the others. Returns 0 the message is held with only its port
 * consumed (read the answer port, then the body), or the wait was ended by
 * wirelet_exit_loop(); -1 NULL connection, no queue, or no poll set could
 * be built; -2 port 0. Where the thread may run on two CPUs or more, a
 * wait looks for its input without blocking for up to 50 microseconds
 * first, as long as answers keep coming that soon (an answer from a peer
 * on another CPU then costs no wake-up); never where it may run on one CPU
 * only, nor with the environment variable WIRELET_NO_SPIN set to 1 when the
 * queue is made. */
WIRELET_API int wirelet_wait_for_port(wirelet_connection *connection, int port, int all);
/** Result of wirelet_wait_for_port_timeout(): the port's frame is held. */
#define WIRELET_WAIT_TAKEN 0
/** Result of wirelet_wait_for_port_timeout(): nothing came on the port in
 * time. */
#define WIRELET_WAIT_TIMED_OUT 1
/** Result of wirelet_wait_for_port_timeout(): wirelet_exit_loop() stopped
 * the wait before the port's frame came; the frame held on the connection,
 * if any, is not the wait's. */
#define WIRELET_WAIT_STOPPED 2

/** As wirelet_wait_for_port(), giving up after timeout_ms milliseconds
 * (negative: no limit; 0: takes only what is already there), and telling
 * a stop apart from the frame. The time is counted from the call, across
 * every pass and poll of the wait, signals that interrupt a poll included,
 * and other messages that keep arriving do not stretch it. Returns
 * WIRELET_WAIT_TAKEN (0) when the port's frame is held with only its port
 * consumed; WIRELET_WAIT_TIMED_OUT (1) when nothing arrived on the port in
 * time; WIRELET_WAIT_STOPPED (2) when wirelet_exit_loop() ended the wait
 * first; -1 and -2 as wirelet_wait_for_port(). A reply that comes after the wait
 * gave up is an ordinary message from then on: a later wait holds it back
 * (all = 0) or dispatches it (all = 1) like any other, and a later wait for
 * the same port would take it, so a caller that gave up on a reply counts
 * it and drops it when it comes. */
WIRELET_API int wirelet_wait_for_port_timeout(wirelet_connection *connection, int32_t port, int all,
                                              int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* WIRELET_H */
