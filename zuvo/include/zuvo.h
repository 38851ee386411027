/**
 * @file zuvo.h
 * @brief zuvo: the client library of the display server. An application connects
 * with zuvo_init_system, receives server events through the callbacks of its
 * zuvo_system record, and asks the server for windows, tabs, widgets,
 * drawables, shared-memory blocks and application buses.
 *
 * Plain C; usable from C11 and C++. Records are read and written directly by
 * applications, so field order and types are part of the ABI. Memory comes
 * from malloc and goes back with free unless a destroy operation is named.
 *
 * Requests take the record and an answer port first. Answer port 0 makes the
 * call synchronous: it waits for the reply on ZUVO_PORT_REPLY and returns
 * ZUVO_NO_ERROR, a new uid or an error code. A non-zero answer port makes it
 * return ERROR_ASYNC_RESPONSE once sent; the reply then arrives on that port.
 * Every request returns ERROR_CANT_SEND_DATA when the message cannot be sent,
 * and ERROR_INVALID_UID, without sending, for a uid of the wrong class.
 *
 * Ports 0 and from 0x80000000 up are the library's: server events, replies
 * and the waits of the toolkit's modal pieces. An application gives its
 * widgets event ports between 1 and 0x7FFFFFFF and registers a port
 * callback there (wirelet_add_callback() on the record's queue).
 *
 * Threads and callbacks. The library is single-threaded and locks nothing:
 * a record, its queue and its connection belong to the thread that made
 * the record, and every call on them is made on that thread. Callbacks (the
 * record's and the port callbacks) run on it too, inside wirelet_run_loop()
 * or inside a wait of this library. Start-up dispatches every message; a
 * request waiting for its reply dispatches messages on port 0 only and
 * holds the others back until the loop runs again. Every wait of the
 * library tells what it waits for by its shape (a reply, a tab's notice, a
 * widget event), so a press that comes on the same port, the toolkit's or
 * an application's own, is held back too, in arrival order: a modal piece
 * reads the presses made while it waited for something else, and the loop
 * hands the application those that no wait took. Inside a callback an
 * application may issue any request (its wait nests and follows the same
 * rules), run the toolkit's modal pieces, change the record's callbacks and
 * user data, and stop the loop with wirelet_exit_loop(). It must not call
 * zuvo_destroy_system() or zuvo_reconnect() there: both release the queue
 * that the callback runs in. Functions without a record (the paths, the
 * registry, the names of codes) keep no shared state: separate objects may
 * be used on separate threads.
 */
#ifndef ZUVO_H
#define ZUVO_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "wirelet.h"
#include "zuvo_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZUVO_API __attribute__((visibility("default")))
#else
#define ZUVO_API
#endif

/* ---------------------------------------------------------------------
 * Code tables: zuvo_codes.h (event, result and request codes, ports,
 * uid classes)
 * ------------------------------------------------------------------- */

/** @name Flags the library itself acts on
 * Flags the library itself acts on.
 * @{ */
#define ZUVO_BUTTON_ALWAYS 0x4u      /* always set in a button's flags */
#define ZUVO_BUTTON_NO_TEXT 0x20000u /* the button sends an empty text */
#define ZUVO_PIXELS_RGBA 0x40000u    /* source pixels have 4 bytes, not 3 */
/** @} */

/** @name Stock button kinds of zuvo_new_button
 * Stock button kinds of zuvo_new_button: picture and translated text chosen
 * by the library.
 * @{ */
#define ZUVO_STOCK_OK 1
#define ZUVO_STOCK_CANCEL 2
#define ZUVO_STOCK_EXIT 3
#define ZUVO_STOCK_BACK 4
#define ZUVO_STOCK_FORWARD 5
#define ZUVO_STOCK_UP 6
#define ZUVO_STOCK_DOWN 7
#define ZUVO_STOCK_INTRO 8
/** @} */

/** @name File kinds of zuvo_check_extension; 1 ends a list of kinds
 * File kinds of zuvo_check_extension; 1 ends a list of kinds.
 * @{ */
#define ZUVO_KIND_NONE 0
#define ZUVO_KIND_END 1
#define ZUVO_KIND_MP3 2
#define ZUVO_KIND_OGA 3
#define ZUVO_KIND_OGG 4
#define ZUVO_KIND_APP 5
/** @} */

/* ---------------------------------------------------------------------
 * Values of request arguments. The library passes these through to the
 * display server unchanged; their meanings are those of the display
 * server, and the stand-in server zuvo_sim gives them as described here.
 * ------------------------------------------------------------------- */

/** @name Client kinds of zuvo_init_system
 * What a client announces itself as in the handshake.
 * @{ */
#define ZUVO_CLIENT_APPLICATION 0 /**< an ordinary application */
#define ZUVO_CLIENT_MANAGER 1     /**< the application manager: window requests, client events */
/** @} */

/** @name Label flags of zuvo_new_label and zuvo_set_label_text
 * One alignment (the low two bits) or'ed with any of the other bits; the
 * server ignores bits it does not know.
 * @{ */
#define ZUVO_LABEL_LEFT 0x0u         /**< text at the left edge */
#define ZUVO_LABEL_RIGHT 0x1u        /**< text at the right edge */
#define ZUVO_LABEL_CENTRED 0x2u      /**< text centred across (3 does the same) */
#define ZUVO_LABEL_ALIGN_MASK 0x3u   /**< the bits that hold the alignment */
#define ZUVO_LABEL_WRAP 0x100u       /**< words broken onto further lines */
#define ZUVO_LABEL_LARGE 0x200u      /**< the larger type */
#define ZUVO_LABEL_MIDDLE 0x800u     /**< centred from top to bottom, else at the top */
#define ZUVO_LABEL_SHOW_END 0x10000u /**< a text too wide shows its end, not its start */
/** @} */

/** @name Button flags of zuvo_new_button
 * ZUVO_BUTTON_ALWAYS and ZUVO_BUTTON_NO_TEXT are above; a button also takes
 * the alignment bits of a label for its text.
 * @{ */
#define ZUVO_BUTTON_TEXT 0x800u /**< the button shows its text beside its picture */
/** @} */

/** @name Swap modes of zuvo_set_visible_tab
 * How the new tab replaces the one shown; a moving swap takes the
 * server's animation time. Other modes give ERROR_INVALID_SWAP_MODE.
 * @{ */
#define ZUVO_SWAP_AT_ONCE 0     /**< the new tab appears at once */
#define ZUVO_SWAP_FROM_LEFT 1   /**< the new tab slides in from the left */
#define ZUVO_SWAP_FROM_RIGHT 2  /**< the new tab slides in from the right */
#define ZUVO_SWAP_FROM_BOTTOM 3 /**< the new tab slides up from the bottom */
/** @} */

/** @name Destroy flags of zuvo_destroy_tab
 * @{ */
#define ZUVO_DESTROY_AT_ONCE 0 /**< the tab goes at once */
/** The tab stays usable while it is shown and goes once another tab of the
 * client replaces it; showing it again answers ERROR_DESTROY_DELAYED. */
#define ZUVO_DESTROY_WHEN_REPLACED 8
/** @} */

/** @name Timer flags of zuvo_create_timer
 * zuvo_create_timer(system, answer_port, interval_ms, value, flag): the
 * timer expires interval_ms milliseconds from now, and each expiry brings
 * value back in a ZUVO_SR_TIMER event (zuvo_read_timer_event()).
 * @{ */
#define ZUVO_TIMER_REPEAT 0 /**< expires every interval until zuvo_delete_timer() */
#define ZUVO_TIMER_ONCE 1   /**< expires once and is gone */
/** @} */

/** @name Widget-event kinds
 * The first value of a widget event (zuvo_widget_event::kind).
 * @{ */
#define ZUVO_WIDGET_PRESS 1 /**< the widget was pressed */
/** @} */

/* ---------------------------------------------------------------------
 * The client record
 * ------------------------------------------------------------------- */

typedef struct zuvo_system zuvo_system;
typedef struct zuvo_window zuvo_window;
typedef struct zuvo_sharemem zuvo_sharemem;

/** Called for the events that reach the application (see zuvo_main_callback). */
typedef void (*zuvo_event_callback)(zuvo_system *system, uint32_t code, void *user_data);
/** Called on ZUVO_SR_EXIT, before the event loop stops. */
typedef void (*zuvo_exit_callback)(zuvo_system *system, void *user_data);
/** Called on ZUVO_SR_NEW_CLIENT; name points into the received message and is
 * valid only during the call. */
typedef void (*zuvo_new_client_callback)(zuvo_system *system, uint32_t client_uid, const char *name,
                                         void *user_data);
/** Called on ZUVO_SR_DESTROYED_CLIENT with the event's third value and the
 * truth value (0 or 1) of its second. */
typedef void (*zuvo_destroyed_client_callback)(zuvo_system *system, uint32_t client_uid,
                                               uint8_t value, int flag, void *user_data);

/** One application's connection to the display server, made by
 * zuvo_init_system() and freed by zuvo_destroy_system(). The application
 * sets the callbacks and their user data directly; the library keeps the
 * rest up to date from the server's events. */
struct zuvo_system {
    wirelet_connection *connection; /**< the connection to the server, owned through queue */
    wirelet_queue *queue;           /**< the bus queue; run wirelet_run_loop() on it */
    zuvo_event_callback
        event_callback;               /**< every event that reaches the application; may be NULL */
    zuvo_exit_callback exit_callback; /**< ZUVO_SR_EXIT; may be NULL */
    zuvo_new_client_callback
        new_client_callback; /**< ZUVO_SR_NEW_CLIENT (the manager); may be NULL */
    zuvo_destroyed_client_callback
        destroyed_client_callback; /**< ZUVO_SR_DESTROYED_CLIENT; may be NULL */
    void *event_data;              /**< user data of event_callback */
    void *exit_data;               /**< user data of exit_callback */
    void *new_client_data;         /**< user data of new_client_callback */
    void *destroyed_client_data;   /**< user data of destroyed_client_callback */
    uint32_t client_uid;           /**< 0 until the INIT event has been handled */
    int32_t init_long_3;           /**< value 3 of the INIT event */
    int32_t init_long_1;           /**< value 1 of the INIT event */
    uint16_t resolution[4];        /**< [2] screen width, [3] screen height */
    int32_t sharemem_count;        /**< number in the next shared-memory file name */
    uint8_t in_foreground;         /**< 1 after ZUVO_SR_MOVED_TO_FG, 0 after ZUVO_SR_MOVED_TO_BG */
    int32_t init_long_4; /**< value 4 of the INIT event; the fields below hold values 5 to 17 */
    uint8_t init_byte_5;
    uint16_t init_word_6;
    int32_t init_long_8;
    uint16_t init_word_9;
    int32_t init_long_11;
    uint16_t init_word_12;
    int32_t init_long_14;
    uint16_t init_word_15;
    int32_t init_long_17;
};

/** The screen's width in pixels, as the server last announced it
 * (resolution[2]); 0 for NULL. */
static inline uint16_t zuvo_screen_width(const zuvo_system *system)
{
    return system != NULL ? system->resolution[2] : (uint16_t)0;
}
/** The screen's height in pixels, as the server last announced it
 * (resolution[3]); 0 for NULL. */
static inline uint16_t zuvo_screen_height(const zuvo_system *system)
{
    return system != NULL ? system->resolution[3] : (uint16_t)0;
}

/* ---------------------------------------------------------------------
 * Start-up, events and error codes
 * ------------------------------------------------------------------- */

/** Connects to the display server on "/tmp/zuvo_queue" (or on the socket that
 * the environment variable ZUVO_SOCKET names, when it is set and not empty;
 * programs running with raised rights ignore it), announces client_kind
 * (ZUVO_CLIENT_APPLICATION, or ZUVO_CLIENT_MANAGER) and the program name (the
 * last component of argv[0]; "" when argc is 0), and waits for the handshake
 * reply and the INIT event. Returns the new record, freed with
 * zuvo_destroy_system; NULL when the server cannot be reached, refuses the
 * client or memory runs out (nothing stays open). NULL as well, after the
 * line "Display server of another user: not joined" on standard output, when
 * the server on the socket runs as neither root nor the application's own
 * (effective) user, and when the reply and INIT have not both come within
 * 10 seconds (ZUVO_HANDSHAKE_TIMEOUT_MS in the environment sets another
 * limit, in milliseconds). zuvo_reconnect() makes the same check of the
 * server's user and returns ERROR_CANT_READ_DATA. With ZUVO_DEBUG=1 in the
 * environment, the library prints every request it sends and every reply,
 * event and notification it reads on standard error, one decoded line each,
 * as the stand-in server's trace does. */
ZUVO_API zuvo_system *zuvo_init_system(int32_t client_kind, int argc, char **argv);
/** Removes the library's port callbacks, releases the queue (closing the
 * connection) and frees the record. Sends nothing. NULL is ignored. */
ZUVO_API void zuvo_destroy_system(zuvo_system *system);
/** The handler of server events, registered on ports 0 and ZUVO_PORT_EVENT
 * with the record as user data: updates the record and calls the callbacks.
 * 0 handled; -1 malformed (the record is unchanged, no callback called). */
ZUVO_API int zuvo_main_callback(int port, int answer_port, wirelet_connection *connection,
                                void *user_data);
/** Waits for the reply on port (dispatching port 0 only) and decodes it: the
 * error code or new uid it carries (error codes are printed), a reply kind
 * with the top bit set other than ZUVO_SR_ERROR and ZUVO_SR_NEW_WIDGET as
 * itself, ERROR_INCORRECT_ANSWER_FORMAT when unreadable, and
 * ERROR_CANT_READ_DATA for a NULL record or a lost connection. Under a
 * time-out (zuvo_set_request_timeout()) ERROR_TIMED_OUT when no reply came
 * in time. */
ZUVO_API uint32_t zuvo_wait_for_error(zuvo_system *system, uint32_t port);
/** The handshake's reply reader: waits on port, dispatching everything else.
 * 0 a ZUVO_SR_ERROR reply arrived and its code is in *code; 1 unreadable or
 * of another kind, or, under a time-out (zuvo_set_request_timeout()), none
 * came in time; -1 NULL record. */
ZUVO_API int zuvo_wait_for_error_2(zuvo_system *system, uint32_t port, uint32_t *code);
/** Prints the name of a result code and a newline on standard output.
 * Success and non-error values print only when print_success is non-zero. */
ZUVO_API void zuvo_print_error(uint32_t code, uint8_t print_success);
/** Prints the name of an event code, without a newline. */
ZUVO_API void zuvo_print_event(uint32_t code);
/** Prints one decoded bus value, without a newline. */
ZUVO_API void zuvo_print_type(const wirelet_value *value);

/* ---------------------------------------------------------------------
 * Names of codes
 * ------------------------------------------------------------------- */

/** The name that zuvo_print_error() prints for a result code: "No error"
 * for ZUVO_NO_ERROR, else the code's name as spelled in this header. NULL
 * for a value below ZUVO_NO_ERROR (a uid, no error code) and for the codes
 * printed as unknown: those not assigned, ERROR_PIXEL_OUT_OF_RANGE and
 * ERROR_INVALID_ARGUMENT. The string is static; never free it. */
ZUVO_API const char *zuvo_error_name(uint32_t code);
/** The name that zuvo_print_event() prints for an event code, as spelled in
 * this header, or NULL for a code without one (0x8000000C and every code
 * outside the table). The string is static; never free it. */
ZUVO_API const char *zuvo_event_name(uint32_t kind);

/* ---------------------------------------------------------------------
 * Bounded waits and reconnecting
 * ------------------------------------------------------------------- */

/** Bounds every later wait for a reply: a synchronous request, and
 * zuvo_wait_for_error(), gives up after timeout_ms milliseconds with
 * ERROR_TIMED_OUT (not printed), zuvo_wait_for_error_2() with 1; 0 or
 * less, the default, waits without limit. The modal pieces of the toolkit
 * still wait for the user without limit, each of their requests bounded.
 *
 * Under a time-out the synchronous requests name answer ports of the
 * library's own (0x80000100 to 0x80000107) instead of ZUVO_PORT_REPLY. A
 * request that gave up leaves its port owed one late reply, which is
 * dropped once it is dispatched: by the loop, or by a wait that dispatches
 * every message (the wait of a later request holds it back for the loop,
 * as it holds back any other message). So it is never taken for another
 * request's, and the port is used again only after that. While all eight
 * ports are owed (eight requests gave up, and no reply of theirs has been
 * dispatched since), a further synchronous request returns ERROR_TIMED_OUT
 * at once, without being sent. The server may still carry out a request
 * that gave up. A reply awaited on an application's own answer port is the
 * application's to match.
 *
 * Only records made by zuvo_init_system() keep a time-out; for others, and
 * for NULL, nothing happens. */
ZUVO_API void zuvo_set_request_timeout(zuvo_system *system, int timeout_ms);

/** Connects the record again to the display server on "/tmp/zuvo_queue" (or
 * ZUVO_SOCKET's, read again now), as zuvo_init_system() did (the same client
 * kind and program name), for an application that installed its own
 * closed-connection callback and so lives on when the server goes away.
 * Returns the handshake's result: ZUVO_NO_ERROR once the server has
 * admitted the client and sent INIT; the server's refusal code;
 * ERROR_CANT_SEND_DATA when no server listens (the bus prints its line);
 * ERROR_CANT_READ_DATA when the new connection was lost on the way;
 * ERROR_INCORRECT_ANSWER_FORMAT for an unreadable reply; ERROR_TIMED_OUT
 * when the request time-out passed (without one, the handshake's limit of
 * zuvo_init_system()); ERROR_NO_MEMORY; ERROR_INVALID_ARGUMENT
 * for NULL or a record not made by zuvo_init_system().
 *
 * On success the record has a new queue and connection (read them again
 * from the record) and the old ones are released, with whatever was left
 * of the old connection. The record keeps its callbacks, user data and
 * sharemem_count, and its time-out; the queue's settings move along: the
 * application's port callbacks, listeners and its default, closed-connection
 * and timeout callbacks. The start-up events fill client_uid, resolution and
 * the INIT values anew. Every uid from before (tabs, widgets, timers,
 * shared-memory blocks, buses) is void: the application builds its screen
 * again. On failure the record is as it was, and the call may be repeated.
 *
 * Call it outside callbacks: in the closed-connection callback note the
 * loss and stop the loop (wirelet_exit_loop()), then reconnect once
 * wirelet_run_loop() has returned. The loss may also come during a request
 * made outside the loop, and a loop started afterwards would wait for ever:
 * test the note before running the loop again. Between the loss and the reconnect, requests return
 * ERROR_CANT_SEND_DATA without touching the lost connection, and the first
 * of them sets the record's connection to NULL. */
ZUVO_API uint32_t zuvo_reconnect(zuvo_system *system);

/* ---------------------------------------------------------------------
 * Windows, tabs and timers. tab and timer are uids of class 2 and 3.
 * Colours are 4 bytes red, green, blue, alpha; NULL sends 0, 0, 0, 0.
 * ------------------------------------------------------------------- */

/** One window of the screen's window set (zuvo_define_windows()). */
struct zuvo_window {
    uint16_t x;      /**< left edge in pixels */
    uint16_t y;      /**< top edge in pixels */
    uint16_t width;  /**< width in pixels */
    uint16_t height; /**< height in pixels */
    uint8_t shown;   /**< non-zero: the window is shown */
};

/** Sends the whole set of windows; only the low 8 bits of count are sent, and
 * that many records are read from windows. */
ZUVO_API uint32_t zuvo_define_windows(zuvo_system *system, uint32_t answer_port, uint32_t count,
                                      const zuvo_window *windows);
/** Puts a client into a window. Returns ZUVO_NO_ERROR or an error code. */
ZUVO_API uint32_t zuvo_set_client_window(zuvo_system *system, uint32_t answer_port,
                                         uint32_t client_uid, uint8_t window);
/** Shows (visible non-zero) or hides a window. Returns ZUVO_NO_ERROR or an
 * error code. */
ZUVO_API uint32_t zuvo_set_window_visibility(zuvo_system *system, uint32_t answer_port,
                                             uint8_t window, uint8_t visible);
/** Brings a client to the foreground. Returns ZUVO_NO_ERROR or an error
 * code. */
ZUVO_API uint32_t zuvo_set_fg_app(zuvo_system *system, uint32_t answer_port, uint32_t client_uid);
/** Returns the new tab uid. */
ZUVO_API uint32_t zuvo_new_tab(zuvo_system *system, uint32_t answer_port);
/** destroy_flags ZUVO_DESTROY_AT_ONCE, or ZUVO_DESTROY_WHEN_REPLACED:
 * destroyed once another tab replaces it on screen. */
ZUVO_API uint32_t zuvo_destroy_tab(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                   int32_t destroy_flags);
/** Shows tab in the way mode says (ZUVO_SWAP_*). A non-zero notify_port
 * receives one message once the change is complete. */
ZUVO_API uint32_t zuvo_set_visible_tab(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                       uint8_t mode, uint32_t notify_port);
/** Sets a tab's background colour. Returns ZUVO_NO_ERROR or an error code. */
ZUVO_API uint32_t zuvo_set_tab_bg(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                  const uint8_t *color);
/** A non-zero notify_port receives one message once the move has ended. */
ZUVO_API uint32_t zuvo_set_tab_offset(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                      int16_t x, int16_t y, uint32_t notify_port,
                                      int32_t move_value);
/** Sends a tab's four size values and its size flag as given. Returns
 * ZUVO_NO_ERROR or an error code. */
ZUVO_API uint32_t zuvo_set_tab_size(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                    uint16_t size_1, uint16_t size_2, uint16_t size_3,
                                    uint16_t size_4, uint8_t size_flag);
/** Sends a tab's four margins as given. Returns ZUVO_NO_ERROR or an error
 * code. */
ZUVO_API uint32_t zuvo_set_tab_margins(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                       uint16_t margin_1, uint16_t margin_2, uint16_t margin_3,
                                       uint16_t margin_4);
/** Returns whatever value the server's reply carries. */
ZUVO_API uint32_t zuvo_get_visible_tab(zuvo_system *system, uint32_t answer_port);
/** Asks the server to draw the changes made so far. Returns ZUVO_NO_ERROR
 * or an error code. */
ZUVO_API uint32_t zuvo_repaint_screen(zuvo_system *system, uint32_t answer_port);
/** Returns the new timer uid; expiries arrive as ZUVO_SR_TIMER events
 * (zuvo_read_timer_event()). With the stand-in server timer_value_1 is the
 * interval in milliseconds, timer_value_2 the value each expiry brings
 * back, and timer_flag ZUVO_TIMER_REPEAT or ZUVO_TIMER_ONCE. */
ZUVO_API uint32_t zuvo_create_timer(zuvo_system *system, uint32_t answer_port,
                                    int32_t timer_value_1, int32_t timer_value_2,
                                    uint8_t timer_flag);
/** Deletes a timer made by zuvo_create_timer(). Returns ZUVO_NO_ERROR or an
 * error code. */
ZUVO_API uint32_t zuvo_delete_timer(zuvo_system *system, uint32_t answer_port, uint32_t timer);
/** Asks the server to close a client's connection. Returns ZUVO_NO_ERROR or
 * an error code. */
ZUVO_API uint32_t zuvo_close_client(zuvo_system *system, uint32_t answer_port, uint32_t client_uid);

/* ---------------------------------------------------------------------
 * Widgets. Create requests return the new widget uid (class 1). Presses
 * arrive as widget events on event_port. Strings must not be NULL except
 * where said.
 * ------------------------------------------------------------------- */

/** Places the picture file named picture (looked up by the server) on tab.
 * Returns the new widget uid or an error code, ERROR_CANT_LOAD_PICTURE when
 * the server cannot load it. */
ZUVO_API uint32_t zuvo_new_picture(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                   uint16_t x, uint16_t y, const char *picture, uint32_t flags,
                                   uint32_t event_port);
/** Replaces a picture widget's picture. Returns ZUVO_NO_ERROR or an error
 * code. */
ZUVO_API uint32_t zuvo_set_picture(zuvo_system *system, uint32_t answer_port, uint32_t widget,
                                   const char *picture);
/** color: 3 bytes red, green, blue; NULL is black. flags: ZUVO_LABEL_*. */
ZUVO_API uint32_t zuvo_new_label(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                 uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                 const char *text, const uint8_t *color, uint32_t flags,
                                 uint32_t event_port);
/** Replaces a label's text and flags (ZUVO_LABEL_*); the server copies
 * text. Returns ZUVO_NO_ERROR or an error code. */
ZUVO_API uint32_t zuvo_set_label_text(zuvo_system *system, uint32_t answer_port, uint32_t widget,
                                      const char *text, uint32_t flags);
/** kind 1 to 8: a stock button (ZUVO_STOCK_*) whose picture and translated
 * text replace the caller's. picture and text may be NULL (sent as "").
 * fg_color: 3 bytes, NULL white; bg_color: 4 bytes, NULL 15, 15, 15, 192.
 * ZUVO_BUTTON_ALWAYS is always added to flags; ZUVO_BUTTON_NO_TEXT sends an
 * empty text; ZUVO_BUTTON_TEXT shows the text. Presses arrive as widget
 * events on event_port (zuvo_read_widget_event()). */
ZUVO_API uint32_t zuvo_new_button(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                  uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                  uint32_t kind, const char *picture, const char *text,
                                  const uint8_t *fg_color, const uint8_t *bg_color, uint32_t flags,
                                  uint32_t event_port);
/** color: 4 bytes; NULL is opaque black. */
ZUVO_API uint32_t zuvo_new_color_area(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                      uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                      const uint8_t *color, uint32_t flags, uint32_t event_port);
/** Shows (visible non-zero) or hides a widget. Returns ZUVO_NO_ERROR or an
 * error code. */
ZUVO_API uint32_t zuvo_set_visibility(zuvo_system *system, uint32_t answer_port, uint32_t widget,
                                      uint8_t visible);
/** Moves a widget within its tab. Returns ZUVO_NO_ERROR or an error code. */
ZUVO_API uint32_t zuvo_set_widget_position(zuvo_system *system, uint32_t answer_port,
                                           uint32_t widget, uint16_t x, uint16_t y);

/* ---------------------------------------------------------------------
 * Reading widget events and timer events. These readers live in the
 * header and export nothing; they read with wirelet_read_params().
 * ------------------------------------------------------------------- */

/** A widget event: what the server sends to the event port named when a
 * widget was made, for a press on it. Only widget is read by the library's
 * own pieces; the other values are the server's, as given here. */
typedef struct zuvo_widget_event {
    uint32_t kind;    /**< ZUVO_WIDGET_PRESS for a press */
    uint8_t buttons;  /**< the pointer's button state */
    uint32_t widget;  /**< the uid of the widget pressed */
    int32_t x;        /**< the point inside the widget, from its left edge */
    int32_t y;        /**< the point inside the widget, from its top edge */
    int32_t screen_x; /**< the point on the screen, from its left edge */
    int32_t screen_y; /**< the point on the screen, from its top edge */
} zuvo_widget_event;

/** The values of a ZUVO_SR_TIMER event. */
typedef struct zuvo_timer_event {
    uint32_t timer; /**< the timer's uid, as zuvo_create_timer() returned it */
    int32_t value;  /**< the value given to zuvo_create_timer() */
} zuvo_timer_event;

/** The values of a widget event after its answer port, as a read format of
 * wirelet_read_params(): the fields of zuvo_widget_event in order. */
#define ZUVO_WIDGET_EVENT_FORMAT "lblllll"

/** Reads a widget event in a port callback, where the bus has already read
 * the port and the answer port. 0 read into *event (when not NULL); -1 the
 * message is no widget event, and *event is left as it was. */
static inline int zuvo_read_widget_event(wirelet_connection *connection, zuvo_widget_event *event)
{
    int error = 0;
    wirelet_value *v = wirelet_read_params(connection, ZUVO_WIDGET_EVENT_FORMAT, &error);
    if (v == NULL)
        return -1;
    if (event != NULL) {
        event->kind = (uint32_t)v[0].value.as_long;
        event->buttons = v[1].value.as_byte;
        event->widget = (uint32_t)v[2].value.as_long;
        event->x = v[3].value.as_long;
        event->y = v[4].value.as_long;
        event->screen_x = v[5].value.as_long;
        event->screen_y = v[6].value.as_long;
    }
    free(v);
    return 0;
}

/** Reads a widget event held by wirelet_wait_for_port(), which leaves the
 * answer port unread: it is read and passed over first. Results as
 * zuvo_read_widget_event(). */
static inline int zuvo_read_widget_event_after_wait(wirelet_connection *connection,
                                                    zuvo_widget_event *event)
{
    wirelet_value answer_port;
    if (wirelet_read_data(connection, &answer_port) != 0 || answer_port.type != WIRELET_TYPE_LONG)
        return -1;
    return zuvo_read_widget_event(connection, event);
}

/** Reads the values of a ZUVO_SR_TIMER event in the event callback (the
 * library has read the event code). 0 read into *event (when not NULL); -1
 * they are not there, and *event is left as it was. */
static inline int zuvo_read_timer_event(wirelet_connection *connection, zuvo_timer_event *event)
{
    int error = 0;
    wirelet_value *v = wirelet_read_params(connection, "ll", &error);
    if (v == NULL)
        return -1;
    if (event != NULL) {
        event->timer = (uint32_t)v[0].value.as_long;
        event->value = v[1].value.as_long;
    }
    free(v);
    return 0;
}

/* ---------------------------------------------------------------------
 * Shared memory and drawables. Source pixels are 3 bytes red, green, blue,
 * or 4 with alpha (255 opaque) when flags has ZUVO_PIXELS_RGBA.
 * ------------------------------------------------------------------- */

/** A block of memory shared with the server through "/dev/shm/<client>_<n>":
 * width × height 16-bit RGB565 pixels (low byte first), then with has_alpha
 * one byte per pixel of 255 minus its alpha. The library never removes the
 * file. */
struct zuvo_sharemem {
    uint32_t width;
    uint32_t height;
    uint8_t has_alpha;
    uint8_t *pixels; /**< the pixel plane, start of the mapping */
    uint8_t *alpha;  /**< the alpha plane, NULL without one */
    uint32_t uid;    /**< the server's uid; 0 after an asynchronous creation */
    uint32_t size;   /**< bytes mapped */
};

/** A drawable fed by zuvo_update_drawable. */
ZUVO_API uint32_t zuvo_new_drawable(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                    uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                    uint32_t flags, uint32_t event_port);
/** A drawable showing a shared-memory block; ERROR_INVALID_ARGUMENT for a NULL
 * record or block. */
ZUVO_API uint32_t zuvo_new_drawable_from_sharemem(zuvo_system *system, uint32_t answer_port,
                                                  uint32_t tab, uint16_t x, uint16_t y,
                                                  const zuvo_sharemem *block, uint32_t flags,
                                                  uint32_t event_port);
/** Sends count pixels from data, starting at pixel first, in as few messages
 * as fit; only the last one is answered. A failed intermediate send returns
 * ERROR_CANT_SEND_DATA, the earlier parts staying sent. */
ZUVO_API uint32_t zuvo_update_drawable(zuvo_system *system, uint32_t answer_port, uint32_t widget,
                                       int32_t first, uint32_t count, const void *data,
                                       uint32_t flags);
/** Creates, maps and announces a block. *block receives the new record (free
 * it with zuvo_destroy_sharemem) or NULL. Returns the block's uid, or
 * ERROR_ASYNC_RESPONSE (the uid stays 0 until the caller stores it), or
 * ERROR_NO_MEMORY, ERROR_CANT_SHARE_MEM (also for a block too large to map,
 * and when the file name is taken by anything but a regular file of the
 * caller's own, which is replaced: no link is followed, no other user's file
 * used), ERROR_CANT_SEND_DATA, ERROR_INVALID_ARGUMENT (NULL record or block) or the
 * server's error code. */
ZUVO_API uint32_t zuvo_new_sharemem(zuvo_system *system, uint32_t answer_port, uint16_t width,
                                    uint16_t height, uint8_t has_alpha, zuvo_sharemem **block);
/** Ends the sharing. Only a synchronous success unmaps and frees the record;
 * every other outcome leaves both in place. ERROR_INVALID_ARGUMENT for a
 * NULL record or block. */
ZUVO_API uint32_t zuvo_destroy_sharemem(zuvo_system *system, uint32_t answer_port,
                                        zuvo_sharemem *block);
/** Converts count pixels from data into the block from pixel first on, cut
 * at the block's end; sends nothing. ZUVO_NO_ERROR, ERROR_PIXEL_OUT_OF_RANGE
 * when first is not inside the block, ERROR_INVALID_ARGUMENT for a NULL
 * record or block. */
ZUVO_API uint32_t zuvo_update_sharemem(zuvo_system *system, zuvo_sharemem *block, uint32_t first,
                                       uint32_t count, const void *data, uint32_t flags);

/* ---------------------------------------------------------------------
 * Application buses
 * ------------------------------------------------------------------- */

/** Registers the application bus called name, owned by this client.
 * Returns the reply's value (an error code such as
 * ZUVO_ERROR_BUS_ALREADY_REGISTERED on failure). */
ZUVO_API uint32_t zuvo_register_bus(zuvo_system *system, uint32_t answer_port, const char *name,
                                    int32_t bus_value);
/** Unregisters a bus of this client. Returns ZUVO_NO_ERROR or an error code. */
ZUVO_API uint32_t zuvo_unregister_bus(zuvo_system *system, uint32_t answer_port, const char *name);
/** Subscribes this client to a bus. Returns ZUVO_NO_ERROR or an error code. */
ZUVO_API uint32_t zuvo_subscribe_to_bus(zuvo_system *system, uint32_t answer_port,
                                        const char *name);
/** Ends a subscription. Returns ZUVO_NO_ERROR or an error code. */
ZUVO_API uint32_t zuvo_unsubscribe_to_bus(zuvo_system *system, uint32_t answer_port,
                                          const char *name);

/* ---------------------------------------------------------------------
 * Paths and child launching
 * ------------------------------------------------------------------- */

/** The kind of a file from its ending, ignoring case: ZUVO_KIND_MP3 ".mp3",
 * ZUVO_KIND_OGG ".ogg", ZUVO_KIND_OGA ".oga", ZUVO_KIND_APP ".app", else 0
 * (also for NULL). */
ZUVO_API int zuvo_check_extension(const char *name);
/** The parent folder of path, newly allocated (the caller frees it), or NULL
 * for a NULL or empty path or no memory. When last is given it receives a
 * pointer into path at its last component, or NULL. */
ZUVO_API char *zuvo_get_upper_path(const char *path, const char **last);
/** Starts argv[0] as a detached child (new session), searching
 * $ZUVO_BASE_PATH/programs, $ZUVO_BASE_PATH, ./programs, /usr/bin,
 * /usr/local/bin and /bin; the child gets the full path as its first
 * argument. fds, when given, become its standard input and its standard
 * output and error. Returns the child's process id, or -1 for a missing or
 * empty name or a failed fork. A child that finds no program exits with
 * status 127. */
ZUVO_API int zuvo_launch_child(char *const argv[], const int *fds);

/* ---- Toolkit: dialogs, grids, file selector, keyboard, registry, digit entry ---- */

/** One button of a dialog. A stock kind (1 to 8) makes zuvo_new_button pick
 * the picture and the translated text; kind 0 uses picture and text. */
typedef struct zuvo_dialog_button {
    uint32_t kind;       /**< 0, or a stock kind ZUVO_STOCK_* */
    const char *text;    /**< or NULL */
    const char *picture; /**< or NULL */
    uint16_t value;      /**< what zuvo_show_dialog returns for this button */
} zuvo_dialog_button;

/** One cell of a button grid or one key of a keyboard. A cell whose text and
 * picture are NULL and whose kind is 0 is empty: it keeps its place but no
 * button is made for it. */
typedef struct zuvo_grid_button {
    uint32_t kind;       /**< 0, or a stock kind ZUVO_STOCK_* */
    const char *text;    /**< translated when shown; or NULL */
    const char *picture; /**< or NULL */
    uint8_t show_text;   /**< zero: the text is suppressed (button flags 0x20800) */
    uint32_t event_port; /**< where the server reports presses */
    uint8_t color_index; /**< index of the text colour in the grid's colours */
    uint8_t span;        /**< keyboards only: bit 0 two cells wide, bit 1 two high */
} zuvo_grid_button;

/** A button grid for zuvo_paint_grid_buttons(); the caller owns it all. */
typedef struct zuvo_grid {
    zuvo_grid_button *buttons;  /**< at least as many as the count painted */
    const uint8_t (*colors)[4]; /**< red, green, blue, alpha */
    uint32_t cell_width;        /**< width of one cell in pixels */
    uint32_t cell_height;       /**< height of one cell in pixels */
} zuvo_grid;

/** Shows a full-screen question with a row of count buttons and waits for a
 * press. Returns the pressed button's value; -1 for a NULL or empty
 * argument, when the tab or the uid array cannot be made, when the server
 * asks the application to exit, or when the press names no button of the
 * dialog. The dialog's tab stays shown: the caller shows its own again. */
ZUVO_API int zuvo_show_dialog(zuvo_system *system, const char *text, uint32_t label_flags,
                              const zuvo_dialog_button *buttons, uint16_t count);

/** Lays count buttons of grid out on tab, rows growing downwards from start
 * (vertical non-zero) or columns growing rightwards from start. With
 * want_uids, returns a malloc'ed array of count results (widget uid, error
 * code, or 0 for an empty cell) that the caller frees; without it, returns
 * ZUVO_GRID_NO_UIDS, which is no array. NULL when the array cannot be
 * allocated (nothing is sent then) or for a NULL record or grid. A cell
 * larger than the screen leaves no room for a line: nothing is made. */
ZUVO_API uint32_t *zuvo_paint_grid_buttons(zuvo_system *system, uint32_t tab, uint16_t start,
                                           uint8_t vertical, uint16_t count, const zuvo_grid *grid,
                                           uint8_t want_uids);
/** What zuvo_paint_grid_buttons() returns when no uids were asked for; not
 * an array, never to be freed. */
#define ZUVO_GRID_NO_UIDS ((uint32_t *)1)

/* ---- File selector ---- */

#define ZUVO_SELECT_FOLDER 1      /**< choose a folder; files are not listed */
#define ZUVO_SELECT_ALWAYS_UP 2   /**< offer the way up in the start folder too */
#define ZUVO_SELECT_SHOW_HIDDEN 4 /**< list names beginning with "." */

/** One entry of the file selector's list. */
typedef struct zuvo_select_file_object {
    uint8_t is_folder; /**< 1 for a folder */
    uint32_t uid;      /**< the entry's button, or 0 when it has none */
    char *name;        /**< owned */
} zuvo_select_file_object;

/** Lets the user browse from start_path and pick a file (or, with
 * ZUVO_SELECT_FOLDER, a folder). kinds is NULL or a list of file kinds
 * ended by 1: only files of those kinds are listed. Returns a malloc'ed
 * path that the caller frees, or NULL when cancelled, when the server asks
 * the application to exit, or when a folder cannot be read. */
ZUVO_API char *zuvo_select_file(zuvo_system *system, const char *start_path, uint32_t flags,
                                const int32_t *kinds);
/** A new entry holding a copy of name, or NULL when no memory. */
ZUVO_API zuvo_select_file_object *zuvo_new_select_file_object(const char *name, uint8_t is_folder,
                                                              uint32_t uid);
/** Frees an entry and its name; NULL is ignored. Fits a list's destroy. */
ZUVO_API void zuvo_destroy_select_file_object(void *object);
/** List order of entries: non-zero when new_object stands before existing
 * (folders first, then names ignoring ASCII case). */
ZUVO_API int zuvo_select_file_comparer(void *new_object, void *existing);

/* ---- On-screen keyboard ---- */

/** A key table laid out by zuvo_paint_keyboard(); the caller owns it. */
typedef struct zuvo_key_grid {
    zuvo_grid_button *keys;     /**< columns x rows keys, row after row */
    const uint8_t (*colors)[4]; /**< text colours: red, green, blue, alpha */
    uint32_t columns;           /**< keys per row */
    uint32_t rows;              /**< rows of keys */
} zuvo_key_grid;

/** A keyboard on screen, made by zuvo_new_keyboard(). */
typedef struct zuvo_keyboard {
    uint32_t *key_uids;     /**< columns x rows results, owned by the record */
    uint32_t tab;           /**< the keyboard's tab */
    uint32_t text_label;    /**< the label showing the text */
    uint32_t cancel_button; /**< the Cancel button */
    uint32_t enter_button;  /**< the Intro button that confirms the text */
    zuvo_grid_button *keys; /**< the key table shown */
} zuvo_keyboard;

/** Keyboard layout: lower-case letters, 8 columns by 4 rows. */
ZUVO_API extern zuvo_grid_button zuvo_letter_lower[32];
/** Keyboard layout: upper-case letters, 8 columns by 4 rows. */
ZUVO_API extern zuvo_grid_button zuvo_letter_upper[32];
/** Keyboard layout: digits and symbols, 8 columns by 4 rows. */
ZUVO_API extern zuvo_grid_button zuvo_symbols[32];

/** Lays the keys of key_grid out in the rectangle, gap_x pixels between
 * columns and gap_y between rows. With want_uids, returns a malloc'ed array
 * of columns x rows results (uid, error code, or 0 for an empty key) that
 * the caller frees, or NULL when it cannot be allocated (then nothing is
 * sent); without it, returns NULL. */
ZUVO_API uint32_t *zuvo_paint_keyboard(zuvo_system *system, uint32_t tab, uint16_t x, uint16_t y,
                                       uint16_t width, uint16_t height, uint16_t gap_x,
                                       uint16_t gap_y, const zuvo_key_grid *key_grid,
                                       uint8_t want_uids);
/** Builds and shows a keyboard tab of layout (0 lower case, 1 upper case, 2
 * symbols; taken modulo 3) whose label shows text. Returns the record,
 * which the caller frees with free() together with its key_uids, or NULL
 * for a NULL record or no memory. The tab is already handed to deferred
 * destruction: showing another tab removes it. */
ZUVO_API zuvo_keyboard *zuvo_new_keyboard(zuvo_system *system, uint8_t layout, const char *text,
                                          uint8_t animate);
/** Lets the user edit text on the keyboard. Returns the final text,
 * malloc'ed, which the caller frees; NULL when cancelled or when the
 * server asks the application to exit. */
ZUVO_API char *zuvo_keyboard_intro(zuvo_system *system, const char *text);

/* ---- Registry ---- */

/** One entry of a registry: a key and a typed value, both owned. */
typedef struct zuvo_registry_element {
    char *key; /**< owned */
    /* type, value and length are laid out as a wirelet_value */
    int type; /**< WIRELET_TYPE_BYTE .. WIRELET_TYPE_BLOB */
    union {
        uint8_t as_byte;
        uint16_t as_short;
        int32_t as_long;
        void *as_pointer; /**< strings (with their NUL) and blobs: owned */
    } value;
    uint16_t length; /**< string length without NUL, or blob byte count */
} zuvo_registry_element;

/** A persistent key/value registry kept in one text file.
 *
 * Where a registry lives. The folder is $ZUVO_BASE_PATH/reg when
 * ZUVO_BASE_PATH is set and not empty, else "reg" in the current working
 * folder; the library never creates it, so zuvo_store_registry() fails
 * until it exists. The file is the folder joined with the registry's name
 * by wirelet_path_join(): a name beginning with "/" is a path of its own.
 *
 * The file: one line per entry, in list order, each ended by a line feed:
 * the key, a space, a type letter, a space and the value. Letters: b byte,
 * s short, l long (unsigned decimal; negative longs as their two's
 * complement), then the value in decimal; c string and r blob, then the
 * byte count (a string counts its NUL), a space and the data, in which
 * every byte below 0x20 is written as a percent sign and two upper-case
 * hexadecimal digits, and a percent sign as two. Keys are 1 to 256 bytes,
 * none at or below 0x20, compared byte for byte. Only a regular file of at
 * most 4 MiB is read. Reading passes over lines that are blank or malformed
 * and keeps the others, in order; a key on several lines reads as its last
 * value and is written back once. Storing writes a new file beside the old
 * one and renames it over it once it is on disk, so the file is always
 * whole. */
typedef struct zuvo_registry {
    char *name;            /**< owned; the file name under the registry folder */
    wirelet_list elements; /**< of zuvo_registry_element */
} zuvo_registry;

/** Opens the registry called name and reads its file when there is one.
 * NULL for a NULL name or no memory. */
ZUVO_API zuvo_registry *zuvo_new_registry(const char *name);
/** Frees the registry and its entries without writing; NULL is ignored. */
ZUVO_API void zuvo_destroy_registry(zuvo_registry *registry);
/** Replaces the entries by the file's; a key present several times reads as
 * its last value. 0 read; -1 NULL, or the file cannot be opened, is not a
 * regular file or is larger than 4 MiB, and the registry is left empty. */
ZUVO_API int zuvo_reload_registry(zuvo_registry *registry);
/** Writes the entries to the file, each key once (its last entry),
 * replacing the file as a whole only once the new content is safely on
 * disk. Temporary files that earlier stores of the file left when they were
 * interrupted (the caller's own, untouched for a minute) are removed first.
 * 0 written; -1 otherwise, with the old file left as it was. */
ZUVO_API int zuvo_store_registry(zuvo_registry *registry);
/** Stores a copy of value under key, replacing (and moving to the end) an
 * entry with that key. 0 stored; -1 a NULL argument, a type other than 1 to
 * 5, a string of 65535 bytes or more, or no memory; -2 an empty key or one
 * with a byte at or below 0x20; -3 a key longer than 256 bytes. */
ZUVO_API int zuvo_registry_insert_key(zuvo_registry *registry, const char *key,
                                      const wirelet_value *value);
/** The entry with key, owned by the registry, or NULL. */
ZUVO_API zuvo_registry_element *zuvo_registry_retrieve_key(zuvo_registry *registry,
                                                           const char *key);
/** Removes the entry with key. 0 (also when absent); -1 a NULL argument. */
ZUVO_API int zuvo_registry_remove_key(zuvo_registry *registry, const char *key);
/** Frees an entry, its key and its data; NULL is ignored. Fits a list's
 * destroy. */
ZUVO_API void zuvo_destroy_registry_element(void *element);
/** Reads up to and including the next line feed: 10 when one was read, 0 at
 * the end of the file. */
ZUVO_API int zuvo_jump_nl(FILE *file);
/** Decodes count data bytes (after their separating space) into buffer. 0
 * done; -1 otherwise. A control byte met on the way, such as the line
 * feed of a short line, is left in the stream. */
ZUVO_API int zuvo_read_blob(FILE *file, void *buffer, unsigned int count);
/** Writes count bytes encoded: control bytes as %XX, "%" as %%. */
ZUVO_API void zuvo_fprint_blob(FILE *file, const void *data, unsigned int count);

/* ---- Digit entry ---- */

/** Lets the user set a number of 1 to 4 digits within min and max. Returns
 * the confirmed number, or -1 when cancelled. */
ZUVO_API int zuvo_ask_for_digit(zuvo_system *system, const char *title, uint32_t digits,
                                uint32_t value, uint32_t min, uint32_t max, uint32_t ok_kind);
/** Builds and runs one screen: -1 cancelled or a digit count outside 1 to
 * 4; 0 to 0xFFFF the confirmed number; 0x10000 + n an arrow was pressed and
 * n is the number to show next (pass it back as value to show it). */
ZUVO_API int zuvo_create_digits(zuvo_system *system, const char *title, uint32_t digits,
                                uint32_t value, uint32_t min, uint32_t max, uint32_t ok_kind);

/* ---- Keyboards for several languages, folders in pages ---- */

/* Roles of the keys of a zuvo_keyboard_layouts table. The special keys are
 * found by their role, wherever the table puts them. */
#define ZUVO_KEY_EMPTY 0  /**< no button: a gap, or a cell under a wide or high key */
#define ZUVO_KEY_TEXT 1   /**< inserts its text */
#define ZUVO_KEY_SPACE 2  /**< inserts its text, or a space when it has none */
#define ZUVO_KEY_BACK 3   /**< removes the last character (a whole UTF-8 sequence) */
#define ZUVO_KEY_LAYOUT 4 /**< shows the next layout, after the last the first */
#define ZUVO_KEY_CANCEL 5 /**< ends the entry without a text, as the bar's Cancel */
#define ZUVO_KEY_ENTER 6  /**< ends the entry with the text, as the bar's Enter */

/** One key of a keyboard table. Texts and labels are UTF-8. */
typedef struct zuvo_key {
    const char *text;  /**< inserted by a TEXT or SPACE key; at most 31 bytes */
    const char *label; /**< shown on the key; NULL: the text, or the stock picture of
                            Back, Cancel and Enter; at most 31 bytes */
    uint8_t role;      /**< ZUVO_KEY_* */
    uint8_t span;      /**< bit 0 two cells wide, bit 1 two cells high */
} zuvo_key;

/** A keyboard of layout_count layouts, each a table of columns x rows keys,
 * row after row. The caller owns it; the built-in ones are constant. */
typedef struct zuvo_keyboard_layouts {
    const char *language;           /**< the language's code, e.g. "de"; informative */
    const zuvo_key *const *layouts; /**< layout_count tables */
    uint32_t layout_count;          /**< 1 to 8 */
    uint32_t columns;               /**< 1 to 16 keys per row */
    uint32_t rows;                  /**< 1 to 8 rows */
} zuvo_keyboard_layouts;

/** Builds and shows one keyboard tab of keyboard, layout (taken modulo the
 * layout count) shown, with the bar, the colours and the key rectangle of
 * zuvo_new_keyboard() (whose layout it follows). The record's keys are
 * kept in the same allocation: free() of the record and of its key_uids
 * frees everything. NULL, with nothing sent, for a NULL argument, no
 * memory, or a table that does not fit: an unknown role, a TEXT key
 * without text, a text or label that is not UTF-8 or too long, a wide or
 * high key reaching out of the grid or over a cell that is not EMPTY,
 * several layouts one of which has no LAYOUT key, or cells smaller than
 * 16 x 16 pixels at the screen's size.
 *
 * The keys are laid out by zuvo_paint_keyboard(system, tab, 2, 50, W - 4,
 * H - 52, 2, 2, {keys, colours, columns, rows}, 1), each key a button on
 * port 0x80000002 drawn by its role:
 *
 * ~~~
 *   Role     kind        text of the button           flags     colour
 *   TEXT     0           label, else text             0x800     0
 *   SPACE    0           label, else text, else " "   0x800     0
 *   LAYOUT   0           label, else "1A/"            0x800     4
 *   BACK     4 (Back)    none                         0x20800   0
 *   CANCEL   2 (Cancel)  none                         0x20800   0
 *   ENTER    8 (Intro)   none                         0x20800   0
 *   EMPTY    no button; its uid is 0
 * ~~~
 *
 * A BACK, CANCEL or ENTER key with a label is drawn as a TEXT key showing
 * it (kind 0, flags 0x800). */
ZUVO_API zuvo_keyboard *zuvo_new_keyboard_layouts(zuvo_system *system,
                                                  const zuvo_keyboard_layouts *keyboard,
                                                  uint32_t layout, const char *text,
                                                  uint8_t animate);
/** zuvo_keyboard_intro() on the layouts of keyboard, starting with the first;
 * a NULL keyboard is the ASCII keyboard of zuvo_keyboard_intro(). Back
 * removes one whole character. A key that would make the text longer than
 * 4096 bytes is ignored. Returns the final text, malloc'ed, which the
 * caller frees; NULL when cancelled, when the server asks the application
 * to exit, or when the table does not fit (see zuvo_new_keyboard_layouts). */
ZUVO_API char *zuvo_keyboard_intro_layouts(zuvo_system *system, const char *text,
                                           const zuvo_keyboard_layouts *keyboard);
/** The built-in keyboard of the user's language, taken from the first set
 * of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG: German for
 * "de", French for "fr"; NULL (the ASCII keyboard) for any other language
 * and for the C locale. Each layout has 10 columns; the shift and the
 * symbols keys are LAYOUT keys; they and the space, "␣␣", are two cells
 * wide:
 *
 * ~~~
 * German, 10 x 4: lower case, upper case, symbols
 *   q w e r t z u i o p   | Q W E R T Z U I O P   | 1 2 3 4 5 6 7 8 9 0
 *   a s d f g h j k l ö   | A S D F G H J K L Ö   | € @ # % & * + - = /
 *   y x c v b n m ä ü ß   | Y X C V B N M Ä Ü ẞ   | § $ " ' ( ) < > _ \
 *   ABC , . ␣␣ - ? ! ⌫    | 123 ; : ␣␣ " ' & ⌫    | abc , . ␣␣ ; : ? ⌫
 *
 * French, 10 x 5: lower case, upper case, symbols
 *   a z e r t y u i o p   | A Z E R T Y U I O P   | 1 2 3 4 5 6 7 8 9 0
 *   q s d f g h j k l m   | Q S D F G H J K L M   | € @ # % & * + - = /
 *   w x c v b n , . ' -   | W X C V B N , . ' -   | $ £ " « » ( ) < > _
 *   é è à ç ù ê â î ô û   | É È À Ç Ù Ê Â Î Ô Û   | § ° ~ \ | [ ] { } ^
 *   ABC ë ï ␣␣ ? ! : ⌫    | 123 Ë Ï ␣␣ ? ! : ⌫    | abc , . ␣␣ ; : ? ⌫
 * ~~~
 *
 * ⌫ is the Back key; the layout keys read "ABC", "123" and "abc". */
ZUVO_API const zuvo_keyboard_layouts *zuvo_keyboard_for_locale(void);

/** zuvo_select_file() flag: the folder is listed in pages that fit the
 * screen. Entries are listed at most 65536 to a folder (the first the
 * folder reports), which bounds the memory a folder takes: eight bytes an
 * entry beside its name. Only the shown page's entries get buttons. With
 * rows = (H - 83) / 36 + 1 rows of 36 pixels under the header (at least
 * 2), a folder whose entries fit in the rows is laid out as without the
 * flag; otherwise rows - 1 entries make a page, each on its row as without
 * the flag, and the last row (r = rows) holds:
 *
 * ~~~
 *   Element           Request   x        y              width     height  other
 *   Previous button   button    5        49 + 36(r-1)   60        34      arrow_left.tga
 *   page label        label     70       49 + 36(r-1)   W - 140   34      "page / pages", 0x803
 *   Next button       button    W - 65   49 + 36(r-1)   60        34      arrow_right.tga
 * ~~~
 *
 * after the entries and before the header; the buttons have kind 0, no
 * text, flags 0 and port 0x80000002. Previous on the first page shows the
 * last, Next on the last the first; a page turn shows the new tab with
 * mode 0 and does not read the folder again. Going up shows the page that
 * holds the folder left; going down the first page. */
#define ZUVO_SELECT_PAGES 8

/* ---- A toggle and a progress bar, built from the requests above ----
 * These live in the header and export nothing. The toggle is two buttons
 * in one place, the one of its state shown (a button's text and picture
 * are fixed once it is made); the bar is a track and steps colour areas
 * that fill it from the left, shown as the value grows. Both take no
 * memory of the library's: the record is the caller's. */

/** A toggle made by zuvo_new_toggle(). */
typedef struct zuvo_toggle {
    uint32_t off_button; /**< shown while the state is 0 */
    uint32_t on_button;  /**< shown while the state is 1 */
    uint8_t on;          /**< the state */
} zuvo_toggle;

/** Shows the button of state (0 or 1) and hides the other; the other first
 * shown, so that the place is never empty. ZUVO_NO_ERROR or the first
 * error code. Repaint afterwards. */
static inline uint32_t zuvo_set_toggle(zuvo_system *system, zuvo_toggle *toggle, uint8_t on)
{
    toggle->on = on ? 1 : 0;
    uint32_t shown = zuvo_set_visibility(system, 0, on ? toggle->on_button : toggle->off_button, 1);
    uint32_t hidden =
        zuvo_set_visibility(system, 0, on ? toggle->off_button : toggle->on_button, 0);
    return shown != ZUVO_NO_ERROR ? shown : hidden;
}

/** Makes the two buttons of a toggle on tab, both with flags
 * ZUVO_BUTTON_TEXT and the default colours, their presses on event_port,
 * and shows the one of state on. ZUVO_NO_ERROR, or the error code of the
 * button that could not be made (the record then holds 0 for it). */
static inline uint32_t zuvo_new_toggle(zuvo_system *system, uint32_t tab, uint16_t x, uint16_t y,
                                       uint16_t width, uint16_t height, const char *off_text,
                                       const char *on_text, uint8_t on, uint32_t event_port,
                                       zuvo_toggle *toggle)
{
    uint32_t off = zuvo_new_button(system, 0, tab, x, y, width, height, 0, NULL, off_text, NULL,
                                   NULL, ZUVO_BUTTON_TEXT, event_port);
    uint32_t made = zuvo_new_button(system, 0, tab, x, y, width, height, 0, NULL, on_text, NULL,
                                    NULL, ZUVO_BUTTON_TEXT, event_port);
    toggle->off_button = off < ZUVO_NO_ERROR ? off : 0;
    toggle->on_button = made < ZUVO_NO_ERROR ? made : 0;
    toggle->on = 0;
    if (off >= ZUVO_NO_ERROR)
        return off;
    if (made >= ZUVO_NO_ERROR)
        return made;
    return zuvo_set_toggle(system, toggle, on);
}

/** For a press read in the port callback: when widget is one of the
 * toggle's buttons, flips the state and returns 1 (repaint afterwards);
 * otherwise 0, and nothing is sent. */
static inline int zuvo_toggle_pressed(zuvo_system *system, zuvo_toggle *toggle, uint32_t widget)
{
    if (widget == 0 || (widget != toggle->off_button && widget != toggle->on_button))
        return 0;
    zuvo_set_toggle(system, toggle, (uint8_t)!toggle->on);
    return 1;
}

/** The most steps a zuvo_progress holds. */
#define ZUVO_PROGRESS_MAX_STEPS 32

/** A progress bar made by zuvo_new_progress(). */
typedef struct zuvo_progress {
    uint32_t track;                          /**< the track's colour area */
    uint32_t steps_made;                     /**< steps in cells */
    uint32_t filled;                         /**< steps shown */
    uint32_t cells[ZUVO_PROGRESS_MAX_STEPS]; /**< the steps' colour areas, from the left */
} zuvo_progress;

/** Fills the bar to value out of total (value clamped to 0 .. total):
 * shows or hides only the steps that change. ZUVO_NO_ERROR, the first
 * error code, or ERROR_INVALID_ARGUMENT for a total of 0. Repaint
 * afterwards. */
static inline uint32_t zuvo_set_progress(zuvo_system *system, zuvo_progress *bar, uint32_t value,
                                         uint32_t total)
{
    if (total == 0)
        return ERROR_INVALID_ARGUMENT;
    if (value > total)
        value = total;
    uint32_t count = (uint32_t)(((uint64_t)value * bar->steps_made + total / 2) / total);
    uint32_t result = ZUVO_NO_ERROR;
    uint32_t from = count < bar->filled ? count : bar->filled;
    uint32_t to = count < bar->filled ? bar->filled : count;
    for (uint32_t i = from; i < to; ++i) {
        uint32_t sent = zuvo_set_visibility(system, 0, bar->cells[i], i < count ? 1 : 0);
        if (result == ZUVO_NO_ERROR)
            result = sent;
    }
    bar->filled = count;
    return result;
}

/** Makes a bar on tab in the rectangle: a track of colour track (4 bytes)
 * and steps (1 to ZUVO_PROGRESS_MAX_STEPS, and at most width) colour
 * areas of colour fill (4 bytes) that tile it, all hidden; none takes
 * presses. ZUVO_NO_ERROR; ERROR_INVALID_ARGUMENT for steps out of range,
 * with nothing sent; or the first error code of a colour area. */
static inline uint32_t zuvo_new_progress(zuvo_system *system, uint32_t tab, uint16_t x, uint16_t y,
                                         uint16_t width, uint16_t height, uint32_t steps,
                                         const uint8_t *fill, const uint8_t *track,
                                         zuvo_progress *bar)
{
    bar->track = 0;
    bar->steps_made = 0;
    bar->filled = 0;
    if (steps == 0 || steps > ZUVO_PROGRESS_MAX_STEPS || steps > width)
        return ERROR_INVALID_ARGUMENT;
    uint32_t made = zuvo_new_color_area(system, 0, tab, x, y, width, height, track, 0, 0);
    if (made >= ZUVO_NO_ERROR)
        return made;
    bar->track = made;
    for (uint32_t i = 0; i < steps; ++i) {
        /* Each step ends where the next begins: the rounding never leaves
         * a gap, and the last ends with the track. */
        uint16_t left = (uint16_t)(x + (uint32_t)width * i / steps);
        uint16_t right = (uint16_t)(x + (uint32_t)width * (i + 1) / steps);
        made = zuvo_new_color_area(system, 0, tab, left, y, (uint16_t)(right - left), height, fill,
                                   0, 0);
        if (made >= ZUVO_NO_ERROR)
            return made;
        bar->cells[bar->steps_made++] = made;
        made = zuvo_set_visibility(system, 0, bar->cells[i], 0);
        if (made != ZUVO_NO_ERROR)
            return made;
    }
    return ZUVO_NO_ERROR;
}

/* ---- End of toolkit ---- */

#ifdef __cplusplus
}
#endif

#endif /* ZUVO_H */
