/* Our stand-in reader SDK (libcardsdk.so), for tests and demos: it has the
 * entry points of CardSdkApi.h and simulates readers and cards from a
 * scenario file, plus the control functions below.
 *
 * The scenario is the file "cardsdk.scenario" in the folder the library was
 * loaded from (the program folder). Each InitComm reads it again when it
 * changed (its size, modification time or inode; and always while it is
 * less than a second older than the last read), so a test changes the
 * readers and cards by rewriting it. Lines are
 * "key = value"; empty lines and lines starting with '#' or ';' are skipped;
 * texts are UTF-8 (handed out as GBK); numbers are decimal, or hex with 0x.
 *
 *   port.N = R              InitComm(N) returns R (1 opened, -1 SDK unusable,
 *                           anything else not opened)
 *   port.other = R          the result for ports not listed (default 0)
 *   reads = E E ...         what the base reads give, one entry per
 *                           Read_Content(1): a card id (read, result 1),
 *                           "none" (no card, 0x80) or "fail:CODE" (the read
 *                           fails with CODE)
 *   after = E               the entry for every read past the list (default none)
 *   card.ID.name / sex / nation / birth / address / idnumber / authority /
 *       validfrom / validto / reserve       the card's texts (cut at a
 *                           character boundary to the field's width; a full
 *                           field gets no terminating zero)
 *   card.ID.newaddress = T  its additional address
 *   card.ID.newaddress.result = CODE   Read_Content(3)'s result (default
 *                           0x90 with an address, 0x91 without)
 *   card.ID.photo = SEED    picture of the photo (default 1)
 *   card.ID.photo.files = both | wlt | bmp | none   which of XP.wlt and
 *                           zp.bmp a read writes (default both)
 *   sam = T                 the SAM number GetSAMIDToStr gives (up to 31
 *                           bytes, no terminating zero when 31; see
 *                           texts.full)
 *   sam.result = CODE       its result (default 0x90)
 *   cardnumber = T          the bytes Read_Content(5) writes to IINSNDN.bin
 *   cardnumber.result = R   its result (default 1 with a card number, else 0)
 *   texts.full = 1          GetSAMIDToStr and GetAppAddress write their whole
 *                           text and a terminating zero, past the size of
 *                           the caller's buffer, as some SDKs do
 *
 * The position in "reads" is kept while the file stays the same and starts
 * over when its content changes. Calls need an open port (else 0x01; -6 for
 * kind 5). The stand-in never removes XP.wlt or zp.bmp: files a read does
 * not write stay as they were. */
#ifndef PORVAN_CARD_SDK_CONTROL_H
#define PORVAN_CARD_SDK_CONTROL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CARDSDK_SCENARIO_FILE "cardsdk.scenario"
#define CARDSDK_STANDIN_LOG_LINES 4096

/* Forgets the call log, the overlap count, the open port, the last card and
 * the scenario read so far; drops a hold. */
void cardsdk_standin_reset(void);
/* The call log, one line a call: "Function(arguments) = result @thread",
 * thread being the caller's kernel thread id; only the last
 * CARDSDK_STANDIN_LOG_LINES calls are kept. Copies as much as fits (with a
 * terminating zero) and returns the length of the whole log kept. */
size_t cardsdk_standin_log(char *buffer, size_t size);
/* Calls that began while another thread was inside the library. */
int cardsdk_standin_overlaps(void);
/* The next InitComm on port waits inside the library until released (at
 * most 10 s). */
void cardsdk_standin_hold_initcomm(int port);
/* 1 once a call is waiting in a hold, 0 after timeout_ms. */
int cardsdk_standin_wait_held(int timeout_ms);
void cardsdk_standin_release(void);

typedef void (*cardsdk_standin_reset_fn)(void);
typedef size_t (*cardsdk_standin_log_fn)(char *, size_t);
typedef int (*cardsdk_standin_overlaps_fn)(void);
typedef void (*cardsdk_standin_hold_initcomm_fn)(int);
typedef int (*cardsdk_standin_wait_held_fn)(int);
typedef void (*cardsdk_standin_release_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
