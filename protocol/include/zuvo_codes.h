/**
 * @file zuvo_codes.h
 * @brief The display protocol's codes: server events, results, requests,
 * the library's ports and the uid classes. zuvo.h includes this header;
 * applications include zuvo.h.
 *
 * Plain C, on its own (C11 and C++), without the library's declarations.
 * Each family of codes is one list, X(name) in code order, beside the
 * constants that give the values: the names that print codes
 * (zuvo_error_name(), zuvo_event_name(), the traces) and the protocol table's
 * order of requests are made from these lists, and the protocol's checks
 * hold every constant to a list and every list in code order. A new code is
 * its constant and its line in its list.
 */
#ifndef ZUVO_CODES_H
#define ZUVO_CODES_H

#include <stdint.h>

/** Every event code, X(name) in code order. */
#define ZUVO_EVENT_CODES(X)                                                                        \
    X(ZUVO_SR_INIT)                                                                                \
    X(ZUVO_SR_ERROR)                                                                               \
    X(ZUVO_SR_NEW_RESOLUTION)                                                                      \
    X(ZUVO_SR_NEW_CLIENT)                                                                          \
    X(ZUVO_SR_DESTROYED_CLIENT)                                                                    \
    X(ZUVO_SR_MOVED_TO_BG)                                                                         \
    X(ZUVO_SR_MOVED_TO_FG)                                                                         \
    X(ZUVO_SR_TOUCH_EVENT)                                                                         \
    X(ZUVO_SR_EXIT)                                                                                \
    X(ZUVO_SR_TIMER)                                                                               \
    X(ZUVO_SR_SCROLL)                                                                              \
    X(ZUVO_SR_TAB_DRAG)                                                                            \
    X(ZUVO_SR_NEW_WIDGET)

/** Every result code, X(name) in code order. */
#define ZUVO_RESULT_CODES(X)                                                                       \
    X(ZUVO_NO_ERROR)                                                                               \
    X(ERROR_ASYNC_RESPONSE)                                                                        \
    X(ERROR_CANT_SEND_DATA)                                                                        \
    X(ERROR_CANT_READ_DATA)                                                                        \
    X(ERROR_INCORRECT_FORMAT)                                                                      \
    X(ERROR_INCORRECT_ANSWER_FORMAT)                                                               \
    X(ERROR_CANT_LOAD_PICTURE)                                                                     \
    X(ERROR_TOO_MANY_WIDGETS)                                                                      \
    X(ERROR_NO_MEMORY)                                                                             \
    X(ERROR_INVALID_WINDOW_SIZE)                                                                   \
    X(ERROR_RESTRICTED_COMMAND)                                                                    \
    X(ERROR_WINDOW_OUT_OF_RANGE)                                                                   \
    X(ERROR_INVALID_UID)                                                                           \
    X(ERROR_INVALID_TAB_UID)                                                                       \
    X(ERROR_NO_VISIBLE_TAB)                                                                        \
    X(ERROR_CANT_CREATE_TAB)                                                                       \
    X(ERROR_DESTROY_DELAYED)                                                                       \
    X(ERROR_FILE_NOT_FOUND)                                                                        \
    X(ERROR_OLD_WINDOW_HAS_NO_FG)                                                                  \
    X(ERROR_INVALID_SWAP_MODE)                                                                     \
    X(ZUVO_ERROR_INCORRECT_BLOB_SIZE)                                                              \
    X(ERROR_SHMEM_IN_USE)                                                                          \
    X(ERROR_INVALID_SHAREMEM_UID)                                                                  \
    X(ERROR_SHAREMEM_HAS_NO_ALPHA)                                                                 \
    X(ERROR_CANT_SHARE_MEM)                                                                        \
    X(ERROR_PIXEL_OUT_OF_RANGE)                                                                    \
    X(ERROR_INVALID_ARGUMENT)                                                                      \
    X(ZUVO_ERROR_BUS_ALREADY_REGISTERED)                                                           \
    X(ZUVO_ERROR_CANT_RESERVE_UID)                                                                 \
    X(ZUVO_ERROR_INVALID_BUS)                                                                      \
    X(ZUVO_ERROR_NO_OWNER)                                                                         \
    X(ZUVO_ERROR_ALREADY_SUBSCRIBED)                                                               \
    X(ZUVO_ERROR_NOT_SUBSCRIBED)                                                                   \
    X(ZUVO_ERROR_NOT_ALLOWED_TO_SEND)                                                              \
    X(ZUVO_ERROR_INVALID_IPC_PORT)                                                                 \
    X(ZUVO_ERROR_INVALID_IPC_ANSWER_PORT)                                                          \
    X(ZUVO_ERROR_INVALID_IPC_MESSAGE_FORMAT)                                                       \
    X(ERROR_TIMED_OUT)

/** Every request code, X(name) in code order. */
#define ZUVO_REQUEST_CODES(X)                                                                      \
    X(ZUVO_REQUEST_HANDSHAKE)                                                                      \
    X(ZUVO_REQUEST_DEFINE_WINDOWS)                                                                 \
    X(ZUVO_REQUEST_SET_CLIENT_WINDOW)                                                              \
    X(ZUVO_REQUEST_SET_WINDOW_VISIBILITY)                                                          \
    X(ZUVO_REQUEST_SET_FG_APP)                                                                     \
    X(ZUVO_REQUEST_NEW_TAB)                                                                        \
    X(ZUVO_REQUEST_DESTROY_TAB)                                                                    \
    X(ZUVO_REQUEST_SET_VISIBLE_TAB)                                                                \
    X(ZUVO_REQUEST_SET_TAB_BG)                                                                     \
    X(ZUVO_REQUEST_SET_TAB_OFFSET)                                                                 \
    X(ZUVO_REQUEST_SET_TAB_SIZE)                                                                   \
    X(ZUVO_REQUEST_SET_TAB_MARGINS)                                                                \
    X(ZUVO_REQUEST_GET_VISIBLE_TAB)                                                                \
    X(ZUVO_REQUEST_NEW_SHAREMEM)                                                                   \
    X(ZUVO_REQUEST_DESTROY_SHAREMEM)                                                               \
    X(ZUVO_REQUEST_NEW_PICTURE)                                                                    \
    X(ZUVO_REQUEST_SET_PICTURE)                                                                    \
    X(ZUVO_REQUEST_NEW_LABEL)                                                                      \
    X(ZUVO_REQUEST_SET_LABEL_TEXT)                                                                 \
    X(ZUVO_REQUEST_NEW_BUTTON)                                                                     \
    X(ZUVO_REQUEST_NEW_COLOR_AREA)                                                                 \
    X(ZUVO_REQUEST_NEW_DRAWABLE)                                                                   \
    X(ZUVO_REQUEST_UPDATE_DRAWABLE)                                                                \
    X(ZUVO_REQUEST_SET_VISIBILITY)                                                                 \
    X(ZUVO_REQUEST_SET_WIDGET_POSITION)                                                            \
    X(ZUVO_REQUEST_REPAINT_SCREEN)                                                                 \
    X(ZUVO_REQUEST_CREATE_TIMER)                                                                   \
    X(ZUVO_REQUEST_DELETE_TIMER)                                                                   \
    X(ZUVO_REQUEST_CLOSE_CLIENT)                                                                   \
    X(ZUVO_REQUEST_REGISTER_BUS)                                                                   \
    X(ZUVO_REQUEST_UNREGISTER_BUS)                                                                 \
    X(ZUVO_REQUEST_SUBSCRIBE_TO_BUS)                                                               \
    X(ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS)

/** @name Event codes
 * Event codes: the long after the answer port of a server event.
 * @{ */
#define ZUVO_SR_INIT 0x80000000u
#define ZUVO_SR_ERROR 0x80000001u
#define ZUVO_SR_NEW_RESOLUTION 0x80000002u
#define ZUVO_SR_NEW_CLIENT 0x80000003u
#define ZUVO_SR_DESTROYED_CLIENT 0x80000004u
#define ZUVO_SR_MOVED_TO_BG 0x80000005u
#define ZUVO_SR_MOVED_TO_FG 0x80000006u
#define ZUVO_SR_TOUCH_EVENT 0x80000007u
#define ZUVO_SR_EXIT 0x80000008u
#define ZUVO_SR_TIMER 0x80000009u
#define ZUVO_SR_SCROLL 0x8000000Au
#define ZUVO_SR_TAB_DRAG 0x8000000Bu
#define ZUVO_SR_NEW_WIDGET 0x8000000Du
/** @} */

/** @name Result codes
 * Result codes. A result below ZUVO_NO_ERROR is no error but a value, such
 * as a new uid.
 * @{ */
#define ZUVO_NO_ERROR 0xC0000000u
#define ERROR_ASYNC_RESPONSE 0xC0000001u
#define ERROR_CANT_SEND_DATA 0xC0000002u
#define ERROR_CANT_READ_DATA 0xC0000003u
#define ERROR_INCORRECT_FORMAT 0xC0000004u
#define ERROR_INCORRECT_ANSWER_FORMAT 0xC0000005u
#define ERROR_CANT_LOAD_PICTURE 0xC0000006u
#define ERROR_TOO_MANY_WIDGETS 0xC0000007u
#define ERROR_NO_MEMORY 0xC0000008u
#define ERROR_INVALID_WINDOW_SIZE 0xC0000009u
#define ERROR_RESTRICTED_COMMAND 0xC000000Au
#define ERROR_WINDOW_OUT_OF_RANGE 0xC000000Bu
#define ERROR_INVALID_UID 0xC000000Cu
#define ERROR_INVALID_TAB_UID 0xC000000Du
#define ERROR_NO_VISIBLE_TAB 0xC000000Eu
#define ERROR_CANT_CREATE_TAB 0xC000000Fu
#define ERROR_DESTROY_DELAYED 0xC0000010u
#define ERROR_FILE_NOT_FOUND 0xC0000012u
#define ERROR_OLD_WINDOW_HAS_NO_FG 0xC0000013u
#define ERROR_INVALID_SWAP_MODE 0xC0000014u
#define ZUVO_ERROR_INCORRECT_BLOB_SIZE 0xC0000015u
#define ERROR_SHMEM_IN_USE 0xC0000016u
#define ERROR_INVALID_SHAREMEM_UID 0xC0000017u
#define ERROR_SHAREMEM_HAS_NO_ALPHA 0xC0000018u
#define ERROR_CANT_SHARE_MEM 0xC0000019u
#define ERROR_PIXEL_OUT_OF_RANGE 0xC000001Au
#define ERROR_INVALID_ARGUMENT 0xC000001Bu
#define ZUVO_ERROR_BUS_ALREADY_REGISTERED 0xC000001Cu
#define ZUVO_ERROR_CANT_RESERVE_UID 0xC000001Du
#define ZUVO_ERROR_INVALID_BUS 0xC000001Eu
#define ZUVO_ERROR_NO_OWNER 0xC000001Fu
#define ZUVO_ERROR_ALREADY_SUBSCRIBED 0xC0000020u
#define ZUVO_ERROR_NOT_SUBSCRIBED 0xC0000021u
#define ZUVO_ERROR_NOT_ALLOWED_TO_SEND 0xC0000022u
#define ZUVO_ERROR_INVALID_IPC_PORT 0xC0000023u
#define ZUVO_ERROR_INVALID_IPC_ANSWER_PORT 0xC0000024u
#define ZUVO_ERROR_INVALID_IPC_MESSAGE_FORMAT 0xC0000025u
/** Raised by the library: no reply came within the time set with
 * zuvo_set_request_timeout(). */
#define ERROR_TIMED_OUT 0xC0000026u
/** @} */

/** @name Request codes
 * Request codes: the port of each request message to the server.
 * @{ */
#define ZUVO_REQUEST_HANDSHAKE 0x80000000u
#define ZUVO_REQUEST_DEFINE_WINDOWS 0x80000001u
#define ZUVO_REQUEST_SET_CLIENT_WINDOW 0x80000002u
#define ZUVO_REQUEST_SET_WINDOW_VISIBILITY 0x80000003u
#define ZUVO_REQUEST_SET_FG_APP 0x80000004u
#define ZUVO_REQUEST_NEW_TAB 0x80000005u
#define ZUVO_REQUEST_DESTROY_TAB 0x80000006u
#define ZUVO_REQUEST_SET_VISIBLE_TAB 0x80000007u
#define ZUVO_REQUEST_SET_TAB_BG 0x80000008u
#define ZUVO_REQUEST_SET_TAB_OFFSET 0x80000009u
#define ZUVO_REQUEST_SET_TAB_SIZE 0x8000000Au
#define ZUVO_REQUEST_SET_TAB_MARGINS 0x8000000Bu
#define ZUVO_REQUEST_GET_VISIBLE_TAB 0x8000000Cu
#define ZUVO_REQUEST_NEW_SHAREMEM 0x8000000Du
#define ZUVO_REQUEST_DESTROY_SHAREMEM 0x8000000Eu
#define ZUVO_REQUEST_NEW_PICTURE 0x8000000Fu
#define ZUVO_REQUEST_SET_PICTURE 0x80000010u
#define ZUVO_REQUEST_NEW_LABEL 0x80000011u
#define ZUVO_REQUEST_SET_LABEL_TEXT 0x80000012u
#define ZUVO_REQUEST_NEW_BUTTON 0x80000013u
#define ZUVO_REQUEST_NEW_COLOR_AREA 0x80000014u
#define ZUVO_REQUEST_NEW_DRAWABLE 0x80000015u
#define ZUVO_REQUEST_UPDATE_DRAWABLE 0x80000016u
#define ZUVO_REQUEST_SET_VISIBILITY 0x80000017u
#define ZUVO_REQUEST_SET_WIDGET_POSITION 0x80000018u
#define ZUVO_REQUEST_REPAINT_SCREEN 0x80000019u
#define ZUVO_REQUEST_CREATE_TIMER 0x8000001Au
#define ZUVO_REQUEST_DELETE_TIMER 0x8000001Bu
#define ZUVO_REQUEST_CLOSE_CLIENT 0x8000001Cu
#define ZUVO_REQUEST_REGISTER_BUS 0x8000001Du
#define ZUVO_REQUEST_UNREGISTER_BUS 0x8000001Eu
#define ZUVO_REQUEST_SUBSCRIBE_TO_BUS 0x8000001Fu
#define ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS 0x80000020u
/** @} */

/** @name Ports
 * Ports. Events the application sees come on ZUVO_PORT_EVENT, those for the
 * library alone on port 0. The handshake reply comes on ZUVO_PORT_HANDSHAKE,
 * synchronous replies on ZUVO_PORT_REPLY. The toolkit's modal pieces wait for
 * presses and notifications on ports 0x80000001 to 0x80000004.
 * @{ */
#define ZUVO_PORT_EVENT 0x80000000u
#define ZUVO_PORT_HANDSHAKE 0x80000001u
#define ZUVO_PORT_REPLY 0x80000003u
/** @} */

/** @name Uid classes
 * Uid classes: the top four bits of a uid. Tab and timer uids travel as
 * their low 16 bits.
 * @{ */
#define ZUVO_UID_CLASS(uid) (((uint32_t)(uid)) >> 28)
#define ZUVO_UID_WIDGET 1u
#define ZUVO_UID_TAB 2u
#define ZUVO_UID_TIMER 3u
/** @} */

#endif
