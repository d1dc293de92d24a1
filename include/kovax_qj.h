/* kovax_qj: host library for desktop contactless card readers.
 *
 * Every export is a flat C function. On 32-bit Windows they use the standard calling
 * convention (KQ_API = __stdcall) and are exported by undecorated name from kovax_qj.dll;
 * on Linux they are the dynamic symbols of libkovax_qj.so.1.
 *
 * Results: a status is a 16-bit signed value. 0 is success; 1 to 255 is a status reported
 * by the reader (as a rule the status byte of its reply frame); negative values are the
 * library's own codes (KQ_E_* below). The open functions return a reader handle instead.
 *
 * Buffers belong to the caller and must hold what each function documents it writes.
 * Each open reader has a link of its own: several readers may be open and in use at once,
 * from any threads. The calls on one reader are one atomic step each with respect to each
 * other; calls on different readers run at the same time. rf_get_datalen answers for the
 * calling thread's last call. Settings that take no handle (set_host_check, usb_set_timeouts,
 * Set_Reader_Mode) apply to every open reader, and set_host_check and usb_set_timeouts to
 * readers opened later as documented at each.
 */
#ifndef KOVAX_QJ_H
#define KOVAX_QJ_H

/* The library's version: lib_ver gives "KOVAX#DRV-QJV" followed by KQ_VERSION_STRING, and
 * the Windows DLL's version resource carries the same numbers. */
#define KQ_VERSION_MAJOR 1
#define KQ_VERSION_MINOR 0
#define KQ_VERSION_PATCH 0
#define KQ_VERSION_STRING "1.0.0"

#include <stdint.h>

#if defined(_WIN32)
#define KQ_API __stdcall
typedef unsigned long kq_ulong; /* 32 bits, as Windows callers declare it */
#else
#define KQ_API
typedef uint32_t kq_ulong;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A reader handle: positive when valid; 0 means no reader; negative values are statuses.
 *  A command on a handle this library did not open, or has closed, fails as a failed
 *  exchange (KQ_E_TIMEOUT) without any I/O on it, on every system. */
typedef int32_t ReaderHandle;

/* ---- Status codes of the library ------------------------------------------------------ */
#define KQ_OK 0
#define KQ_E_HID_IO (-1)           /* HID report not sent/read; close failed; bad hex digit */
#define KQ_E_REPORT_ID (-2)        /* HID report read back without report ID 6 */
#define KQ_E_CHECK (-16)           /* HID reply check wrong; rf_config could not send */
#define KQ_E_TIMEOUT (-17)         /* serial byte not moved in time; HID reader busy too long */
#define KQ_E_OPEN (-32)            /* serial port not opened, or its reader did not answer */
#define KQ_E_GET_STATE (-33)       /* serial port settings could not be read */
#define KQ_E_SET_STATE (-34)       /* serial port settings or event mask could not be set */
#define KQ_E_DENIED (-36)          /* serial port not opened: no permission, or in use */
#define KQ_E_NO_HANDLE (-37)       /* the reader handle is 0 */
#define KQ_E_RANGE (-48)           /* an argument is out of range */
#define KQ_E_FORM (-49)            /* data, argument or reply of the wrong form */
#define KQ_E_VALUE_READ (-64)      /* reading the value block the operation needs failed */
#define KQ_E_ACK (-65)             /* the reply's acknowledgement byte is not the expected one */
#define KQ_E_DECREMENT (-80)       /* the decrement is larger than the value */
#define KQ_E_INCREMENT (-81)       /* the increment would give a value that is not allowed */
#define KQ_E_VERIFY (-82)          /* data read back differ from the data written */
#define KQ_E_ICODE_PORT_ACK (-83)  /* rf_icode_set_port: unexpected acknowledgement */
#define KQ_E_PPS_ACK (-84)         /* rf_desfile_pps */
#define KQ_E_TRN_ACK (-85)         /* rf_desfile_trn */
#define KQ_E_SRIX_SELECT_ACK (-86) /* srix4k_select */
#define KQ_E_AT080_AUTHEN_ACK (-87)
#define KQ_E_AT080_WRITE_VAL_ACK (-88)
#define KQ_E_AT080_DECREMENT_ACK (-89)
#define KQ_E_AT080_COMMIT_ACK (-90)
#define KQ_E_AT080_HALT_ACK (-91)
#define KQ_E_AT080_INCREMENT_ACK (-92)
#define KQ_E_AT080_WRITE_KEY_ACK (-93)
#define KQ_E_AT080_WRITE_AFI_ACK (-94)
#define KQ_E_TCL_PPS_ACK (-95) /* TCL_Command_PPS */

/* ---- Reader connection ---------------------------------------------------------------- */

/** Sets the HID reply time-out (ms) and the poll interval back to 10 ms, for every open HID
 *  reader. A HID reader opened later starts from the default of 5000 ms, so call it after
 *  rf_usbopen. */
void KQ_API usb_set_timeouts(kq_ulong timeout_ms);

/* How long a command may be, per link. Serial: a payload of up to 255 bytes, as every
 * export documents. HID: the whole command frame (the payload and 7 bytes of framing) goes
 * beside the report ID in one feature report, so the payload may be at most the reader's
 * feature report length minus 8 bytes: 249 on a 257-byte report, 57 on a 65-byte one (on the
 * 257-byte report rf_apdu_trn takes at most 245 data bytes beside its 4 header bytes). A
 * longer command gives KQ_E_RANGE and nothing is sent; frames are never cut or split. */

/** Opens the reader: a USB HID reader first, else COM1 at 115200 baud. Returns the handle
 *  (positive), 0 when a reader was opened but did not answer the status query, or
 *  KQ_E_OPEN, KQ_E_GET_STATE, KQ_E_SET_STATE, KQ_E_DENIED from the serial open.
 *  The four tables that mix the check byte of HID frames are this library's own and must
 *  match the reader's firmware: a HID reader with other tables fails every reply with
 *  KQ_E_CHECK, so rf_usbopen gives 0 for it. */
int32_t KQ_API rf_usbopen(void);
/** The same as rf_usbopen. */
int32_t KQ_API Open_USB(void);
/** Closes a reader handle: 0, or KQ_E_HID_IO for the invalid handle value, a failed close, or
 *  a handle this library did not open or has closed already, which it leaves alone (no
 *  system call on it). Any number of readers may be open at once. */
int16_t KQ_API rf_usbclose(ReaderHandle icdev);
/** The same as rf_usbclose. */
int16_t KQ_API Close_USB(ReaderHandle icdev);

/* ---- Reader configuration and status -------------------------------------------------- */
/* In this section and the card-family sections below, a null pointer where a function would
 * read or write gives KQ_E_RANGE before anything is sent; a reply of status 0 that lacks the
 * data a function hands back gives KQ_E_FORM and leaves the caller's buffer as it was.
 * Where the reader decides a reply's length (the card type, the select reply, the
 * cascade-level reply), only the bytes that arrived are written, at most the documented
 * room; the rest of the caller's buffer is left as it was, and rf_get_datalen gives the count
 * that arrived. A function that checks an echoed value or an acknowledgement byte (those
 * that return KQ_E_ACK or a KQ_E_..._ACK code, and rf_icode_config and rf_reset_quiet_bit)
 * needs that byte: a reply of status 0 that ends before it gives the function's
 * acknowledgement code (KQ_E_ACK where it has none of its own), never 0. */

/** Reads the reader's status text into state, which holds 100 bytes: at most 100 bytes of
 *  the text are copied. The first 11 bytes are cleared before anything is sent (state must
 *  not be null). */
int16_t KQ_API rf_get_status(ReaderHandle icdev, unsigned char* state);
/** Sends two configuration bytes (command 0x52). A failed send gives KQ_E_CHECK. */
int16_t KQ_API rf_config(ReaderHandle icdev, unsigned char flags, unsigned char baud);
/** Resets the reader's field/reader with a 16-bit parameter (command 0x4E, low byte first). */
int16_t KQ_API rf_reset(ReaderHandle icdev, unsigned short msec);
/** Sets one of the reader's control bits (command 0x50). */
int16_t KQ_API rf_set_control_bit(ReaderHandle icdev, unsigned char bit);
/** Clears one of the reader's control bits (command 0x51). */
int16_t KQ_API rf_clr_control_bit(ReaderHandle icdev, unsigned char bit);
/** Writes the reader's port byte (command 0x54). */
int16_t KQ_API rf_setport(ReaderHandle icdev, unsigned char port);
/** Reads the reader's port byte into *port (command 0x55; one byte). KQ_E_FORM when the
 *  reply carries no byte. */
int16_t KQ_API rf_getport(ReaderHandle icdev, unsigned char* port);
/** Agrees a serial check mode with the reader: 0 XOR, 1 CRC-16, 0x81 CRC-8. The request
 *  travels under the old mode; the library switches after the reader answered with 0 (this
 *  reader, and the readers opened later, as a reader opened again still speaks it).
 *  Any other mode gives KQ_E_RANGE and nothing is sent. */
int16_t KQ_API rf_comm_check(ReaderHandle icdev, unsigned char mode);
/** Sets the library's serial check mode only (0, 1 or 0x81; else KQ_E_RANGE), for every open
 *  reader and every reader opened later. */
int16_t KQ_API set_host_check(unsigned char mode);
/** Sets the library's RS-485 flag (no operation reads it); always 0. */
int16_t KQ_API set_host_485(unsigned char flag);
/** Writes the reader's RS-485 setting byte (EEPROM address 396, command 0x38). */
int16_t KQ_API rf_set_485(ReaderHandle icdev, unsigned char value);
/** Chooses the reader's protocol (command 0x60). */
int16_t KQ_API rf_select_protocal(ReaderHandle icdev, unsigned char protocol);
/** Sets the reader's work mode (command 0x60, the same command as rf_select_protocal). */
int16_t KQ_API set_work_mode(ReaderHandle icdev, unsigned char mode);
/** Writes the library version text "KOVAX#DRV-QJV1.0.0" and a zero byte (19 bytes);
 *  KQ_E_RANGE for a null text. */
int16_t KQ_API lib_ver(char* text);

/* ---- Reader EEPROM and serial-number store -------------------------------------------- */

/* The reader's EEPROM: addresses 0 to 383 form the application area (0 to 299 readable
 * through rf_srd_eeprom), 392 to 396 hold reader settings, 400 to 415 the serial number.
 * Transfers travel in chunks of at most 40 bytes, one exchange each, in ascending address
 * order; the first failing chunk ends the transfer (earlier chunks stay done). A chunk
 * answered with fewer bytes than asked leaves zeros for the rest; one answered with none
 * gives KQ_E_FORM. */

/** Reads length bytes of the EEPROM from offset into dest (room for length bytes).
 *  offset 0 to 299, length at least 1, offset + length at most 300; else KQ_E_RANGE and
 *  nothing is sent. Command 0x37 per chunk. */
int16_t KQ_API rf_srd_eeprom(ReaderHandle icdev, short offset, short length, unsigned char* dest);
/** Writes length bytes from src to the EEPROM at offset. offset 0 to 383, length at least 1,
 *  offset + length at most 384; else KQ_E_RANGE and nothing is sent. Command 0x38 per chunk. */
int16_t KQ_API rf_swr_eeprom(ReaderHandle icdev, short offset, short length,
                             const unsigned char* src);
/** Reads the reader's 16-byte serial number (EEPROM 400 to 415) into dest (16 bytes).
 *  length must be 16, else KQ_E_RANGE. */
int16_t KQ_API rf_srd_snr(ReaderHandle icdev, short length, unsigned char* dest);
/** Writes the reader's 16-byte serial number from src. length must be 16, else KQ_E_RANGE. */
int16_t KQ_API rf_swr_snr(ReaderHandle icdev, short length, const unsigned char* src);

/* ---- Display, clock and indicators ---------------------------------------------------- */

/* Numeric display. A reader whose status text begins with "KOVA" takes a four-digit number
 * in packed BCD; any other reader takes eight position codes (0-9 a digit, 15 blank,
 * 16 filler, 17 minus; +0x80 lights the position's decimal point). rf_disp, rf_disp8 and
 * rf_disp_val ask the reader for its status text at every call to choose the form, so each
 * costs two exchanges (the status query, then command 0x35).
 *
 * Clock. Seven bytes of packed BCD, two decimal digits each, in the reader's own order: the
 * library passes them through and does not know what each byte means. The simulated reader's
 * order is one example:
 *   century, year in the century, month (01-12), day (01-31), hour (00-23), minute, second
 * so that the 14-digit text of rf_gettimehex / rf_settimehex reads YYYYMMDDhhmmss
 * (2026-12-22 15:16:57 is "20261222151657"); check the reader's manual for its order. The
 * reader refuses a time that is not a valid date and time with its own status. */

/** Sets the reader's display mode setting byte (EEPROM 392, command 0x38). */
int16_t KQ_API rf_disp_mode(ReaderHandle icdev, unsigned char mode);
/** Sets the display brightness setting byte (EEPROM 393, command 0x38). */
int16_t KQ_API rf_setbright(ReaderHandle icdev, unsigned char bright);
/** Sets the reader's control mode setting byte (EEPROM 394, command 0x38). */
int16_t KQ_API rf_ctl_mode(ReaderHandle icdev, unsigned char mode);
/** Sounds the buzzer for msec (command 0x36, low byte first; the simulator takes ms). */
int16_t KQ_API rf_beep(ReaderHandle icdev, unsigned short msec);
/** Shows value (0 to 9999) with a decimal point at digit point (0 none, 1 units, 2 tens,
 *  3 hundreds, 4 thousands). point above 4 or value above 9999 gives KQ_E_RANGE (after the
 *  status query, before the display command). On a position reader leading zeros are blank. */
int16_t KQ_API rf_disp(ReaderHandle icdev, unsigned char point, unsigned short value);
/** Shows eight position codes (codes: 8 bytes). On a position reader count must be 8 (else
 *  KQ_E_RANGE) and the codes go out unchanged. On a KOVA reader count is not examined: codes
 *  0 to 3 give the number (low four bits; 10 to 15 count as 0) and the point (the rightmost
 *  of them with bit 7 set), and codes 0 to 3 are written back reduced to their low four bits. */
int16_t KQ_API rf_disp8(ReaderHandle icdev, short count, unsigned char* codes);
/** Shows a decimal text of length characters ('0'-'9', '-', and at most one '.' right after
 *  a digit; at most 8 positions) right-aligned. A bad text or a negative length gives
 *  KQ_E_RANGE and nothing is sent. Goes through rf_disp8, so a KOVA reader shows only the
 *  four leftmost positions. */
int16_t KQ_API rf_disp_val(ReaderHandle icdev, short length, const char* text);
/** Reads the clock's 7 bytes into time (7 bytes; a shorter reply leaves zeros, an empty one
 *  gives KQ_E_FORM). Command 0x3A. */
int16_t KQ_API rf_gettime(ReaderHandle icdev, unsigned char* time);
/** Reads the clock as 14 decimal digit characters into text (14 bytes, no terminator); a
 *  four-bit value of 10 to 15 shows as the digit of its remainder by 10. */
int16_t KQ_API rf_gettimehex(ReaderHandle icdev, char* text);
/** Sets the clock from 7 bytes (command 0x39). */
int16_t KQ_API rf_settime(ReaderHandle icdev, const unsigned char* time);
/** Sets the clock from 14 decimal digit characters; any other character gives KQ_E_RANGE
 *  and nothing is sent. */
int16_t KQ_API rf_settimehex(ReaderHandle icdev, const char* text);

/* ---- Terminal peripherals ------------------------------------------------------------- */

/* Devices around the reader, one exchange per call. Reply data reach the caller only on
 * success; a reply shorter than what a function copies leaves zeros in the rest, and one
 * that carries no byte at all gives KQ_E_FORM. Memory addresses and counts go most
 * significant byte first; the library checks no address. */

/** Reads the card unit's card: reply byte 0 to *kind (1 byte), bytes 1-4 to serial (4 bytes).
 *  Command 0x90. */
int16_t KQ_API open_card(ReaderHandle icdev, unsigned char* kind, unsigned char* serial);
/** Asks the card unit whether a card waits at its read position: reply byte 0 to *state.
 *  Command 0xD0. */
int16_t KQ_API FNK_CheckCard(ReaderHandle icdev, unsigned char* state);
/** Pushes the card out of the card unit (command 0xD1). */
int16_t KQ_API FNK_PushCard(ReaderHandle icdev);
/** Switches the character display on (command 0xC0). */
int16_t KQ_API LCD_On(ReaderHandle icdev);
/** Switches the character display off (command 0xC1). */
int16_t KQ_API LCD_Off(ReaderHandle icdev);
/** Clears both lines of the character display (command 0xC2). */
int16_t KQ_API LCD_Clear(ReaderHandle icdev);
/** Moves the cursor: 0 to 15 on line 1, 64 to 79 (0x40-0x4F) on line 2; any other position
 *  gives KQ_E_RANGE. Command 0xC3. */
int16_t KQ_API LCD_move_cursor(ReaderHandle icdev, unsigned char position);
/** Writes count characters of text to line (1 or 2) from cell start (cells 0 to 15);
 *  start + count above 16 or another line gives KQ_E_RANGE. Command 0xC4 / 0xC5. */
int16_t KQ_API LCD_Line(ReaderHandle icdev, unsigned char line, unsigned char start,
                        unsigned char count, const char* text);
/** Reads count (at most 64, else KQ_E_RANGE) bytes of the FM24C16 from address into out
 *  (room for count bytes). Command 0xC6. */
int16_t KQ_API FM24C16_Read(ReaderHandle icdev, unsigned short address, unsigned char count,
                            unsigned char* out);
/** Writes count (at most 64) bytes from data to the FM24C16 at address. Command 0xC7. */
int16_t KQ_API FM24C16_Write(ReaderHandle icdev, unsigned short address, unsigned char count,
                             const unsigned char* data);
/** Reads count (at most 64) bytes of the AT45DB161B flash from address into out (room for
 *  count bytes). Command 0xC8. */
int16_t KQ_API AT45DB161B_Read(ReaderHandle icdev, kq_ulong address, unsigned short count,
                               unsigned char* out);
/** Writes count (at most 64) bytes from data to the AT45DB161B at address. Command 0xC9. */
int16_t KQ_API AT45DB161B_Write(ReaderHandle icdev, kq_ulong address, unsigned short count,
                                const unsigned char* data);
/** Reads the keypad: reply byte 0 x 256 + reply byte 1 to *key (the simulator answers the
 *  oldest key pressed, as its character code, or 0 when no key waits). Command 0xCA. */
int16_t KQ_API Get_Keyboard(ReaderHandle icdev, unsigned short* key);
/** Reads the digital inputs: reply byte 0 to *inputs (1 byte). Command 0xCB. */
int16_t KQ_API IO_Input_Control(ReaderHandle icdev, unsigned char* inputs);
/** Sets the digital outputs to value (command 0xCC). */
int16_t KQ_API IO_Output_Control(ReaderHandle icdev, unsigned char value);

/* ---- MIFARE Classic: card selection --------------------------------------------------- */

/* Serial numbers are the 4 bytes of an anticollision exactly as they arrived (first byte at
 * the lowest address), kept in a kq_ulong; they are sent back in the same memory order.
 * Copies into a caller's buffer are bounded by its room: 2 bytes for a card type, 4 for a
 * serial number or a select reply. A failed step copies nothing.
 *
 * Every pointer argument of the MIFARE Classic exports must be non-null: a null one gives
 * KQ_E_RANGE before anything is sent. A reply with status 0 that lacks the data an export
 * hands back or works on gives KQ_E_FORM, and the caller's buffers are then not written:
 * an empty card type, select reply or cascade-level reply, an anticollision reply of fewer
 * than 4 bytes, a block read of fewer than 16. The lengths of the card type, the select
 * reply and the cascade-level reply are the reader's: the bytes that arrived are copied, up
 * to the caller's room, and the rest of that room keeps its content (a 1-byte select reply
 * writes 1 byte). The sequences (rf_card, rf_get_snr and those that
 * select a card themselves) drop the card type and the select reply, so only their serial
 * number and block reads must be whole. */

/** Request (command 0x41): asks the cards in the field for their type. Only bits 0 and 7 of
 *  mode are sent (mode & 0x81). tagtype: room for 2 bytes, gets the card type (the reply's
 *  first 2 bytes; after a 1-byte reply only the first byte of *tagtype is written).
 *  KQ_E_FORM for an empty reply. */
int16_t KQ_API rf_request(ReaderHandle icdev, unsigned char mode, unsigned short* tagtype);
/** The same as rf_request with command 0x2F. */
int16_t KQ_API rf_request_std(ReaderHandle icdev, unsigned char mode, unsigned short* tagtype);
/** Anticollision (command 0x42, payload bcnt and four zero bytes; pass 0): the serial
 *  number of one card goes to *snr (4 bytes). KQ_E_FORM for a reply of fewer than 4. */
int16_t KQ_API rf_anticoll(ReaderHandle icdev, unsigned char bcnt, kq_ulong* snr);
/** Selects the card with serial number snr (command 0x43). size: room for 4 bytes, gets the
 *  select reply as it arrived (usually 1 byte; at most 4 are written, and nothing past what
 *  arrived). KQ_E_FORM for an empty reply. */
int16_t KQ_API rf_select(ReaderHandle icdev, kq_ulong snr, unsigned char* size);
/** Halts the selected card (command 0x45, no payload). */
int16_t KQ_API rf_halt(ReaderHandle icdev);
/** Anticollision at cascade level `level` (command 0x58); snr: room for 4 bytes, gets the
 *  reply as it arrived (at most 4 bytes, nothing past what arrived). KQ_E_FORM for an empty
 *  reply. */
int16_t KQ_API rf_anticoll_level(ReaderHandle icdev, unsigned char level, unsigned char* snr);
/** Second select command (command 0x59) with the 4 serial-number bytes at snr; size: room
 *  for 4 bytes, gets the select reply as rf_select. */
int16_t KQ_API rf_select_2(ReaderHandle icdev, const unsigned char* snr, unsigned char* size);
/** Request (mode), anticollision and select in a row; stops at the first failing step.
 *  *snr (4 bytes) is written only when all three succeeded. The card is left selected.
 *  KQ_E_FORM when the anticollision reply has fewer than 4 bytes (nothing more is sent). */
int16_t KQ_API rf_card(ReaderHandle icdev, unsigned char mode, kq_ulong* snr);
/** Request (mode 1), anticollision, select, then reads blocks 0 and 1 and writes the 7-byte
 *  serial number of a double-size-serial card to snr: bytes 0-2 of block 0, then bytes 0-3
 *  of block 1. snr: room for 7 bytes; bytes 0-2 are written as soon as block 0 was read.
 *  KQ_E_FORM for a short anticollision reply or a block read of fewer than 16 bytes. */
int16_t KQ_API rf_get_snr(ReaderHandle icdev, unsigned char* snr);

/* ---- MIFARE Classic: keys and authentication ------------------------------------------ */

/** Sets the reader mode that chooses the sector rows rf_load_key sends (0 or 1); stores the
 *  low byte whatever its value and returns it. Kept until changed or the library unloads. */
int32_t KQ_API Set_Reader_Mode(unsigned char mode);
/* Sector numbers: a sector number s names the blocks 4s to 4s + 3 (trailer 4s + 3), on every
 * card, in every export that takes one (0 to 63). On a 1K card and for s below 32 that is
 * the card's sector s. A 4K card's sectors 32 to 39 have sixteen blocks each (128 + 16k to
 * 143 + 16k): each is named by four numbers, 32 + 4k to 35 + 4k, and authenticating any
 * of them opens the whole physical sector that holds block 4s; its trailer is block 4s + 3
 * of the last of the four (s mod 4 = 3). Physical sector p of a 4K card (32 to 39) is thus
 * the sector numbers 4p - 96 to 4p - 93. The reader keeps keys per physical sector too. */

/** Loads a 6-byte key into the reader's key store under (mode, secnr) (command 0x4C, 18
 *  bytes: mode, sector, the sector's row of the reader mode's table, 00 00, key, 00 00).
 *  Sectors 16 and above are sent with a row of six zero bytes. A reader mode other than 0
 *  or 1 gives KQ_E_RANGE and nothing is sent. key: 6 bytes. */
int16_t KQ_API rf_load_key(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                           const unsigned char* key);
/** rf_load_key with the key as 12 hex digits (either case; further characters are not
 *  read). KQ_E_RANGE and nothing sent when one of the 12 is not a hex digit. */
int16_t KQ_API rf_load_key_hex(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                               const char* hexkey);
/** Authenticates sector number secnr (blocks 4 x secnr to 4 x secnr + 3, see above) of the
 *  selected card with the stored key of (mode, secnr) (command 0x44). mode 0 to 7, else
 *  KQ_E_RANGE and nothing sent. */
int16_t KQ_API rf_authentication(ReaderHandle icdev, unsigned char mode, unsigned char secnr);
/** Authenticates with a key given in the call (command 0x5F: mode, card address, 6 key
 *  bytes; the simulated reader takes the address as a sector number). key: 6 bytes. mode 0
 *  to 7, else KQ_E_RANGE and nothing sent. */
int16_t KQ_API rf_authentication_key(ReaderHandle icdev, unsigned char mode, unsigned char addr,
                                     const unsigned char* key);
/** Third authentication command (command 0x56): the three bytes passed unchanged. */
int16_t KQ_API rf_authentication_2(ReaderHandle icdev, unsigned char mode, unsigned char keynr,
                                   unsigned char blocknr);
/** Request (reqmode & 0x83), anticollision when bits 1 and 7 of reqmode are clear (else the
 *  card snr is selected directly), select, rf_authentication(authmode, secnr). Returns the
 *  first failing step's status (KQ_E_FORM for an anticollision reply of fewer than 4
 *  bytes), else 0. The card is left selected and authenticated. */
int16_t KQ_API rf_HL_authentication(ReaderHandle icdev, unsigned char reqmode, kq_ulong snr,
                                    unsigned char authmode, unsigned char secnr);

/* ---- MIFARE Classic: block and value operations --------------------------------------- */

/* The card must be selected and authenticated for the block's sector. A value block holds a
 * 32-bit value v as v, ~v, v (low byte first), then address a, ~a, a, ~a. A block read that
 * the reader answers with status 0 but fewer than 16 bytes is KQ_E_FORM (or KQ_E_VALUE_READ
 * where noted) and hands back nothing. */

/** Reads block adr (command 0x46) into data (room for 16 bytes; a longer reply is cut to
 *  them). KQ_E_FORM, data not written, for a reply of fewer than 16 bytes. */
int16_t KQ_API rf_read(ReaderHandle icdev, unsigned char adr, unsigned char* data);
/** Writes the 16 bytes at data to block adr (command 0x47). */
int16_t KQ_API rf_write(ReaderHandle icdev, unsigned char adr, const unsigned char* data);
/** Loads value block adr into the card's value register (command 0x4A). */
int16_t KQ_API rf_restore(ReaderHandle icdev, unsigned char adr);
/** Writes the card's value register to block adr (command 0x4B). */
int16_t KQ_API rf_transfer(ReaderHandle icdev, unsigned char adr);
/** Decrements value block adr by value and transfers it back, one command (0x57). */
int16_t KQ_API rf_decrement_transfer(ReaderHandle icdev, unsigned char adr, kq_ulong value);
/** rf_read giving 32 upper-case hex digits and a NUL (data: room for 33 characters);
 *  data is untouched when the read fails (KQ_E_FORM for a short reply, as rf_read). */
int16_t KQ_API rf_read_hex(ReaderHandle icdev, unsigned char adr, char* data);
/** rf_write with the block as 32 hex digits; KQ_E_RANGE and nothing sent when one of the
 *  first 32 characters is not a hex digit. */
int16_t KQ_API rf_write_hex(ReaderHandle icdev, unsigned char adr, const char* data);
/** Reads value block adr into *value. KQ_E_VALUE_READ when the read fails, KQ_E_FORM when
 *  the reply has fewer than 16 bytes or bytes 0-3 differ from 8-11, byte 12 from 14 or byte
 *  13 from 15; *value is written only on 0. */
int16_t KQ_API rf_readval(ReaderHandle icdev, unsigned char adr, kq_ulong* value);
/** Writes value as a value block to block adr (its address byte is adr). KQ_E_FORM and
 *  nothing sent for 0xFFFFFFFF. */
int16_t KQ_API rf_initval(ReaderHandle icdev, unsigned char adr, kq_ulong value);
/** Reads value block adr (KQ_E_VALUE_READ if unreadable, short or not a value block),
 *  refuses a sum of 0xFFFFFFFF or one that carries past 2^32 (KQ_E_INCREMENT, nothing more
 *  sent), then increments (command 0x48) and transfers to adr. */
int16_t KQ_API rf_increment(ReaderHandle icdev, unsigned char adr, kq_ulong value);
/** Reads value block adr (KQ_E_VALUE_READ if unreadable, short or not a value block),
 *  refuses an amount above the value (KQ_E_DECREMENT), then decrements (command 0x49) and
 *  transfers. */
int16_t KQ_API rf_decrement(ReaderHandle icdev, unsigned char adr, kq_ulong value);
/** Reads the 16-bit value of block 4: its first copy (bytes 0-3: value low, high, and their
 *  complements) if valid, else the second (bytes 4-7). KQ_E_VALUE_READ when the read fails,
 *  KQ_E_FORM when its reply has fewer than 16 bytes, KQ_E_RANGE when neither copy is valid;
 *  *value is written only on 0. */
int16_t KQ_API rf_readval_ml(ReaderHandle icdev, unsigned short* value);
/** Writes value as the first copy of block 4, bytes 4-15 0xFF. */
int16_t KQ_API rf_initval_ml(ReaderHandle icdev, unsigned short value);
/** Decrements the 16-bit value of block 4: when the reader answers the port query (0x55)
 *  with status 0 (with or without data), with rf_decrement_transfer(4, value); otherwise
 *  reads block 4 and decrements (0x49) the valid copy's address (4 or 5) without transfer.
 *  KQ_E_VALUE_READ, KQ_E_FORM, KQ_E_RANGE as rf_readval_ml. */
int16_t KQ_API rf_decrement_ml(ReaderHandle icdev, unsigned short value);
/** Checks, without writing, that block adr of card snr holds the 16 bytes at data: request
 *  (mode 1), select snr, rf_authentication(authmode, adr / 4), read. 0 when equal,
 *  KQ_E_VERIFY when not, KQ_E_FORM when the read has fewer than 16 bytes, else the failing
 *  step's status. Leaves the card authenticated. */
int16_t KQ_API rf_check_write(ReaderHandle icdev, kq_ulong snr, unsigned char authmode,
                              unsigned char adr, const unsigned char* data);
/** rf_check_write with the data as 32 hex digits; KQ_E_RANGE and nothing sent when not. */
int16_t KQ_API rf_check_writehex(ReaderHandle icdev, kq_ulong snr, unsigned char authmode,
                                 unsigned char adr, const char* data);

/* ---- MIFARE Classic: access conditions ------------------------------------------------ */

/** Writes the trailer (block 4 x sector + 3) of an authenticated sector: key A (6 bytes),
 *  the access bits of the conditions b0..b3 (C1 C2 C3 of blocks 0-2 and of the trailer, as
 *  bits 2, 1, 0; higher bits ignored), the user byte bk, key B (6 bytes). KQ_E_RANGE and
 *  nothing sent for sectors above 63, and for sector numbers 32 to 62 with sector mod 4
 *  not 3, whose block 4 x sector + 3 is a data block of a 4K card (its sixteen-block
 *  sectors' trailers are written through numbers 35, 39, ..., 63; see "Sector numbers").
 *  Otherwise the status of the write. */
int16_t KQ_API rf_changeb3(ReaderHandle icdev, unsigned char sector, const unsigned char* keya,
                           unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                           unsigned char bk, const unsigned char* keyb);

/* ---- MIFARE Classic: high-level operations -------------------------------------------- */

/* One call per transaction: request (mode & 0x81), anticollision when bits 1 and 7 of mode
 * are clear (else the serial number given is selected), select, authentication with mode
 * (mode & 0x1C) >> 2, the operation, a verification, halt. The first failing step's status
 * is returned and the card is then not halted. A sector's value is kept in block 1 (working
 * copy) and block 2 (backup) of the sector, blocks 4 x sector + 1 and + 2 (sector numbers
 * as above: on a 4K card number s from 32 on keeps them in the sixteen-block sector that
 * holds block 4s); KQ_E_VERIFY when the copies disagree. A block read of fewer than 16
 * bytes (the block, a read-back or a value copy) gives KQ_E_FORM; null pointers give
 * KQ_E_RANGE before anything is sent. */

/** Decrements the sector's value by value: KQ_E_DECREMENT when larger than the value. On
 *  success *svalue gets the new value and *ssnr the serial number. Sectors above 63 give
 *  KQ_E_RANGE and nothing is sent. */
int16_t KQ_API rf_HL_decrement(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                               kq_ulong value, kq_ulong snr, kq_ulong* svalue, kq_ulong* ssnr);
/** Increments the sector's value by value: KQ_E_INCREMENT when the sum is 0xFFFFFFFF or
 *  carries past 2^32 (no increment is sent); otherwise as rf_HL_decrement. */
int16_t KQ_API rf_HL_increment(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                               kq_ulong value, kq_ulong snr, kq_ulong* svalue, kq_ulong* ssnr);
/** Writes 16 bytes to block adr and reads them back (KQ_E_VERIFY when they differ). *snr is
 *  the card to select and gets the serial number found by the anticollision. */
int16_t KQ_API rf_HL_write(ReaderHandle icdev, unsigned char mode, unsigned char adr, kq_ulong* snr,
                           const unsigned char* data);
/** rf_HL_write with the data as 32 hex digits; KQ_E_RANGE and nothing sent when not. */
int16_t KQ_API rf_HL_writehex(ReaderHandle icdev, unsigned char mode, unsigned char adr,
                              kq_ulong* snr, const char* data);
/** Reads block adr twice (KQ_E_VERIFY when the reads differ). On success data (20 bytes)
 *  gets the block and the 4 serial-number bytes, and *nsnr the serial number. */
int16_t KQ_API rf_HL_read(ReaderHandle icdev, unsigned char mode, unsigned char adr, kq_ulong snr,
                          unsigned char* data, kq_ulong* nsnr);
/** rf_HL_read giving the block as 32 hex digits and a NUL (data: room for 33 characters). */
int16_t KQ_API rf_HL_readhex(ReaderHandle icdev, unsigned char mode, unsigned char adr,
                             kq_ulong snr, char* data, kq_ulong* nsnr);
/** Writes value into blocks 1 and 2 of the sector as value blocks and reads both back:
 *  KQ_E_VERIFY when either copy read back differs from value. KQ_E_FORM and nothing sent
 *  for 0xFFFFFFFF; KQ_E_RANGE for sectors above 63. *snr as in rf_HL_write. */
int16_t KQ_API rf_HL_initval(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                             kq_ulong value, kq_ulong* snr);

/* ---- ISO 14443-4 and type B ----------------------------------------------------------- */
/* Buffers marked "room for the reply" receive the reply data unchanged; a reply carries at
 * most 255 bytes, so 255 bytes of room is always enough. Their count is read afterwards with
 * rf_get_datalen. Where a payload would exceed 255 bytes, KQ_E_RANGE is returned and nothing
 * is sent. */

/** Resets and activates the ISO 14443-4 CPU card in the field (command 0x5A); its answer
 *  (the reader's form, normally the ATS) goes to reply (room for the reply). */
int16_t KQ_API rf_pro_rst(ReaderHandle icdev, unsigned char* reply);
/** Exchanges one block with the CPU card (command 0x5B). block is a transparent block:
 *  three header bytes, at block[3] the number n of data bytes, then the n data bytes; the
 *  first n + 4 bytes are sent (n at most 251). The reply goes to reply (room for the reply). */
int16_t KQ_API rf_pro_trn(ReaderHandle icdev, unsigned char* block, unsigned char* reply);
/** Deselects the CPU card (command 0x5C). */
int16_t KQ_API rf_pro_halt(ReaderHandle icdev);
/** Requests the ATS with card identifier cid (command 0x6A); the answer goes to reply (room
 *  for the reply). Once the command has been sent, cid is remembered for rf_desfile_pps,
 *  even when the reply then fails. */
int16_t KQ_API rf_desfile_ats(ReaderHandle icdev, unsigned char cid, unsigned char* reply);
/** Sends a PPS with one parameter byte (command 0x6B). The answer must be 0xD0 OR the cid of
 *  the last rf_desfile_ats (0 before any), else KQ_E_PPS_ACK. */
int16_t KQ_API rf_desfile_pps(ReaderHandle icdev, unsigned char parameter);
/** Exchanges length bytes of data with the card of identifier cid (command 0x6C; length at
 *  most 254). The reply must start with cid, else KQ_E_TRN_ACK and nothing is written (also
 *  for an empty reply). On 0 the rest of the reply goes to reply (room for 254 bytes) and its
 *  count to *reply_length. */
int16_t KQ_API rf_desfile_trn(ReaderHandle icdev, unsigned char cid, const unsigned char* data,
                              unsigned char length, unsigned char* reply,
                              unsigned char* reply_length);
/** Sends a PPS with one parameter byte (command 0x59). The answer must be 0xD0, else
 *  KQ_E_TCL_PPS_ACK. */
int16_t KQ_API TCL_Command_PPS(ReaderHandle icdev, unsigned char parameter);
/** Type B request (command 0x61) with three parameter bytes; the answer (normally the ATQB)
 *  goes to reply (room for the reply). */
int16_t KQ_API rf_requestb(ReaderHandle icdev, unsigned char p1, unsigned char p2, unsigned char p3,
                           unsigned char* reply);
/** Type B ATTRIB (command 0x63): sends the identifier pupi (its four bytes as they stand in
 *  memory) and the parameters in the order p1, p2, p3, p4. Note the argument order. */
int16_t KQ_API rf_attrib(ReaderHandle icdev, kq_ulong pupi, unsigned char p4, unsigned char p1,
                         unsigned char p2, unsigned char p3);
/** Transparent exchange (command 0x64): sends h0, h1, h2, length and length data bytes
 *  (length at most 251). The reply (three header bytes, the answer's length at byte 3, the
 *  answer from byte 4) goes to reply (room for the reply). */
int16_t KQ_API rf_apdu_trn(ReaderHandle icdev, unsigned char h0, unsigned char h1, unsigned char h2,
                           unsigned char length, const unsigned char* data, unsigned char* reply);
/** Halts the type B card pupi (HLTB through rf_apdu_trn). The card's answer byte (reply
 *  byte 4) decides, whatever the answer's length byte says: 0 gives 0, a nonzero one is
 *  returned as a positive result; a reply that ends before it gives KQ_E_ACK. */
int16_t KQ_API rf_haltb(ReaderHandle icdev, kq_ulong pupi);
/** Command 0x58 without payload; the first 4 reply bytes go to out (4 bytes; missing bytes
 *  of a short reply are written as 0; an empty reply gives KQ_E_FORM). */
int16_t KQ_API SeekCard(ReaderHandle icdev, unsigned char* out);
/** Command 0x58 with a 16-bit value (low byte first), length and length data bytes (length
 *  at most 252). */
int16_t KQ_API mf2_protocol(ReaderHandle icdev, unsigned short value, unsigned char length,
                            const unsigned char* data);

/* ---- SAM and contact-card slots ------------------------------------------------------- */
/* A command block is two header bytes, at block[2] the number n of data bytes (at most 252),
 * then the n data bytes; its first n + 3 bytes are sent. Slot numbers are 0 to 3 (0 and 1
 * for rf_sam_sel_pps); any other gives KQ_E_RANGE and nothing is sent. The rf_sam_sel_ and
 * ARM_sam_sel_ exports map slots to different command codes: use the set that matches the
 * reader's firmware. "Room for the reply" as for the ISO 14443-4 exports. */

/** Resets the card in the slot (first code map) with a reset parameter; its answer (the
 *  ATR) goes to reply (room for the reply). */
int16_t KQ_API rf_sam_sel_rst(ReaderHandle icdev, unsigned char slot, unsigned char parameter,
                              unsigned char* reply);
/** Sends a command block to the card in the slot (first code map); the reply goes to reply
 *  (room for the reply). */
int16_t KQ_API rf_sam_sel_trn(ReaderHandle icdev, unsigned char slot, unsigned char* block,
                              unsigned char* reply);
/** Sends two PPS bytes to the card in slot 0 or 1 (first code map). */
int16_t KQ_API rf_sam_sel_pps(ReaderHandle icdev, unsigned char slot, const unsigned char* pps);
/** Sends length data bytes (at most 253) and the expected reply length to the card in the
 *  slot (first code map); exactly expected bytes go to reply (zeros beyond a shorter reply).
 *  With expected above 0, a reply of status 0 without data gives KQ_E_FORM and reply is not
 *  written. */
int16_t KQ_API rf_sam_sel_trans(ReaderHandle icdev, unsigned char slot, unsigned char length,
                                const unsigned char* data, unsigned char expected,
                                unsigned char* reply);
/** Resets the card in the slot (ARM code map); the ATR goes to reply (room for the reply). */
int16_t KQ_API ARM_sam_sel_rst(ReaderHandle icdev, unsigned char slot, unsigned char parameter,
                               unsigned char* reply);
/** Sends length data bytes (at most 254) to the card in the slot (ARM code map); the reply
 *  goes to reply (room for the reply). */
int16_t KQ_API ARM_sam_sel_trn(ReaderHandle icdev, unsigned char slot, unsigned char length,
                               const unsigned char* data, unsigned char* reply);
/** Sends two PPS bytes to the card in the slot (ARM code map). */
int16_t KQ_API ARM_sam_sel_pps(ReaderHandle icdev, unsigned char slot, const unsigned char* pps);
/** Resets the card in the SAM slot (command 0x3C); the ATR goes to reply (room for the reply). */
int16_t KQ_API rf_sam_rst(ReaderHandle icdev, unsigned char parameter, unsigned char* reply);
/** Sends a command block to the card in the SAM slot (command 0x3D); the reply goes to reply
 *  (room for the reply). */
int16_t KQ_API rf_sam_trn(ReaderHandle icdev, unsigned char* block, unsigned char* reply);
/** Switches the SAM slot off (command 0x3E). */
int16_t KQ_API rf_sam_off(ReaderHandle icdev);
/** Resets the card in the contact CPU-card slot (command 0x5D); the ATR goes to reply (room
 *  for the reply). */
int16_t KQ_API rf_cpu_rst(ReaderHandle icdev, unsigned char parameter, unsigned char* reply);
/** Sends a command block to the card in the CPU-card slot (command 0x5E); the reply goes to
 *  reply (room for the reply). */
int16_t KQ_API rf_cpu_trn(ReaderHandle icdev, unsigned char* block, unsigned char* reply);

/* ---- ISO 15693 ------------------------------------------------------------------------ */

/* ISO 15693 vicinity tags. A mode byte chooses the request flags: bit 0 (0x01) the select
 * flag (the command is for the selected tag), bit 1 (0x02) the address flag (the command is
 * for the tag whose uid is given), bit 2 (0x04) the option flag. In inventories bit 0 is the
 * AFI flag (the afi argument is used) and bit 1 asks for one time slot instead of 16.
 * A uid is the tag's 8 bytes as the tag sends them (least significant first, 0xE0 last); it
 * is read only when mode bit 1 is set (rf_select_uid and rf_stay_quiet always read it).
 * Results: 0, a library code (KQ_E_*), or 1 to 255: a status of the reader's tag layer or
 * the tag's ISO 15693 error code (0x0F unknown, 0x10 block not available, 0x11 already
 * locked, 0x12 locked and cannot be changed, 0x13 not programmed, 0x14 not locked, ...).
 * KQ_E_FORM also means that the tag set its error flag but gave no error code, or that a
 * reply of status 0 lacks the record the function hands back.
 * Nothing is written to out unless the result is 0. */

/** Inventory. Sixteen slots (mode bit 1 clear): out[0] = 9 x the number of tags found, then
 *  one 9-byte record (DSFID, 8-byte UID) per tag; out needs room for 145 bytes. Returns 1
 *  when no tag answered (out untouched). One slot (mode bit 1 set): out[0] = 9 and the one
 *  tag's record (10 bytes), or the reader's status or the tag's error code; KQ_E_FORM when
 *  a success carries no whole record. */
int16_t KQ_API rf_inventory(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                            unsigned char* out);
/** Selects the tag with this uid (the others that were selected go back to ready). */
int16_t KQ_API rf_select_uid(ReaderHandle icdev, const unsigned char* uid);
/** Puts the tag(s) chosen by mode bits 0 and 1 back into the ready state. */
int16_t KQ_API rf_reset_to_ready(ReaderHandle icdev, unsigned char mode, const unsigned char* uid);
/** Sends the tag with this uid to the quiet state (the tag itself does not answer). */
int16_t KQ_API rf_stay_quiet(ReaderHandle icdev, const unsigned char* uid);
/** System information: out[0] = the record length (9 to 13), then the record: information
 *  flags, UID (8), then one byte each for DSFID, AFI, memory size and IC reference as far
 *  as the flags announce them. out needs room for 14 bytes. Mode bits 0 and 1 are used.
 *  KQ_E_FORM when the reply ends before the record its flags announce. */
int16_t KQ_API rf_get_sysinfo(ReaderHandle icdev, unsigned char mode, const unsigned char* uid,
                              unsigned char* out);
/** Reads count blocks of 4 bytes from block first: out[0] = the reply's length - 2, then
 *  the whole reply after its two status bytes, whatever count was asked (with mode bit 2
 *  each block comes after its security status byte; a reader that counts blocks as the air
 *  interface does sends count + 1 of them). out needs room for 1 + 253 bytes. KQ_E_FORM
 *  when the reply lacks its two status bytes. */
int16_t KQ_API rf_read_mulblock(ReaderHandle icdev, unsigned char mode, unsigned char first,
                                unsigned char count, const unsigned char* uid, unsigned char* out);
/** Writes count blocks from block first with data (4 x count bytes). At most 60 blocks fit
 *  one command; a larger count gives KQ_E_RANGE and nothing is sent. */
int16_t KQ_API rf_write_mulblock(ReaderHandle icdev, unsigned char mode, unsigned char first,
                                 unsigned char count, const unsigned char* uid,
                                 const unsigned char* data);
/** Locks one block for good. */
int16_t KQ_API rf_lock_block(ReaderHandle icdev, unsigned char mode, unsigned char block,
                             const unsigned char* uid);
/** Writes the tag's AFI (application family identifier). */
int16_t KQ_API rf_write_AFI(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                            const unsigned char* uid);
/** Writes the tag's DSFID (data storage format identifier). */
int16_t KQ_API rf_write_DSFID(ReaderHandle icdev, unsigned char mode, unsigned char dsfid,
                              const unsigned char* uid);
/** Locks the tag's DSFID. */
int16_t KQ_API rf_lock_DSFID(ReaderHandle icdev, unsigned char mode, const unsigned char* uid);
/** Security status of count blocks from block first (1 = locked): out[0] = the reply's
 *  length - 2, then the whole reply after its two status bytes (one byte per block),
 *  whatever count was asked. out needs room for 1 + 253 bytes. Mode bits 0 and 1 are used.
 *  KQ_E_FORM when the reply lacks its status bytes. */
int16_t KQ_API rf_get_mulblock_security(ReaderHandle icdev, unsigned char mode, unsigned char first,
                                        unsigned char count, const unsigned char* uid,
                                        unsigned char* out);
/** Locks the tag's AFI. */
int16_t KQ_API rf_lock_AFI(ReaderHandle icdev, unsigned char mode, const unsigned char* uid);
/** Writes one block (data: 4 bytes) and reads it back, both with the option flag set.
 *  0 when the block then holds data, whatever the write answered; KQ_E_ACK when it holds
 *  something else or fewer than 4 bytes came back; a failed read-back's result otherwise. */
int16_t KQ_API rf_write_single_block(ReaderHandle icdev, unsigned char mode, unsigned char block,
                                     const unsigned char* uid, const unsigned char* data);
/** The data length (0 to 255) of the last reply that had status 0, of any command; after an
 *  ISO 15693 export it includes the reader's two status bytes. */
int KQ_API rf_get_datalen(void);

/* ---- SRIX4K --------------------------------------------------------------------------- */
/* Each call writes the caller's buffer only when the exchange succeeded; bytes missing from
 * a short reply are written as 0, and a reply with no byte at all gives KQ_E_FORM. */

/** Polls for a tag (command 0x67); its chip ID goes to *chip_id (1 byte). */
int16_t KQ_API srix4k_poll(ReaderHandle icdev, unsigned char* chip_id);
/** Selects the tag with chip_id; a reply that does not echo it (an empty one included)
 *  gives KQ_E_SRIX_SELECT_ACK. */
int16_t KQ_API srix4k_select(ReaderHandle icdev, unsigned char chip_id);
/** Puts the selected tag into the deselected state. */
int16_t KQ_API srix4k_completion(ReaderHandle icdev);
/** Returns the selected tag to the inventory state. */
int16_t KQ_API srix4k_reset_to_inventory(ReaderHandle icdev);
/** Reads a 4-byte block into data (4 bytes). */
int16_t KQ_API srix4k_read(ReaderHandle icdev, unsigned char block, unsigned char* data);
/** Writes 4 bytes of data to a block. */
int16_t KQ_API srix4k_write(ReaderHandle icdev, unsigned char block, const unsigned char* data);
/** Reads the tag's 8-byte UID into uid (8 bytes, in the order the reply carries them). */
int16_t KQ_API srix4k_getuid(ReaderHandle icdev, unsigned char* uid);

/* ---- AT88RF020 and AT080 -------------------------------------------------------------- */
/* AT88RF020: each call sends one 10-byte tag command through rf_apdu_trn; cid's low 4 bits
 * and the operation code form its first byte. The answer bytes decide as they arrived
 * (reply byte 4 the echoed command byte, byte 5 the status), whatever the answer's length
 * byte says. Results: 0; the link's or reader's status; a tag status byte (1 to 255);
 * KQ_E_ACK when the answer does not echo the command byte or the reply ends before its
 * status byte. */

/** Reads page into out (8 bytes): the page bytes that arrived after the echoed page
 *  number, 8 at most, whatever the answer's length byte says (a shorter answer leaves the
 *  rest of out as it was; their count is rf_get_datalen() - 6, at most 8). KQ_E_FORM when
 *  no page byte arrived. A reply that does not echo the page number returns the tag's
 *  status byte, or KQ_E_ACK when that byte is 0; out is then untouched. */
int16_t KQ_API at88rf020_read(ReaderHandle icdev, kq_ulong cid, kq_ulong page, unsigned char* out);
/** Writes 8 bytes of data to page. */
int16_t KQ_API at88rf020_write(ReaderHandle icdev, kq_ulong cid, kq_ulong page,
                               const unsigned char* data);
/** Writes the 4 lock bytes. */
int16_t KQ_API at88rf020_lock(ReaderHandle icdev, kq_ulong cid, const unsigned char* lock);
/** Presents the 8-byte check code. */
int16_t KQ_API at88rf020_check(ReaderHandle icdev, kq_ulong cid, const unsigned char* code);
/** Deselects the tag. */
int16_t KQ_API at88rf020_deselect(ReaderHandle icdev, kq_ulong cid);
/** Sends the 6 counter bytes of data. */
int16_t KQ_API at88rf020_count(ReaderHandle icdev, kq_ulong cid, const unsigned char* data);

/* AT080: the exports with an acknowledgement return their own code (KQ_E_AT080_*, KQ_E_ACK for
 * at080_write) when the reader's first reply byte is not the command code. Copying exports
 * write only after a successful exchange; bytes missing from a short reply are written as 0,
 * and a reply with no byte at all gives KQ_E_FORM. The value bytes go to the tag as they
 * stand: the tag adds and subtracts, and refuses a result it cannot hold. */

/** Requests a tag (command 0x70); 4 reply bytes go to out (4 bytes). */
int16_t KQ_API at080_request(ReaderHandle icdev, unsigned char* out);
/** Authenticates with w (16 bits, low byte first), b and an 8-byte key (command 0x73). */
int16_t KQ_API at080_authen(ReaderHandle icdev, unsigned short w, unsigned char b,
                            const unsigned char* key);
/** Reads a 16-byte block into out (16 bytes; command 0x74). */
int16_t KQ_API at080_read(ReaderHandle icdev, unsigned char block, unsigned char* out);
/** Writes 16 bytes of data to a block (command 0x75). */
int16_t KQ_API at080_write(ReaderHandle icdev, unsigned char block, const unsigned char* data);
/** Writes a 4-byte value with b1, b2 (command 0x76). */
int16_t KQ_API at080_write_val(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                               const unsigned char* value);
/** Reads a 4-byte value with b1, b2 into out (4 bytes; command 0x77). */
int16_t KQ_API at080_read_val(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                              unsigned char* out);
/** Decrements by a 4-byte value with b1, b2 (command 0x78). */
int16_t KQ_API at080_decrement(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                               const unsigned char* value);
/** Increments by a 4-byte value with b1, b2 (command 0x79). */
int16_t KQ_API at080_increment(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                               const unsigned char* value);
/** Decrements by a 4-byte value with b1, b2 (command 0x7A); 4 reply bytes go to out
 *  (4 bytes), without an acknowledgement check. */
int16_t KQ_API at080_common_decrement(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                                      const unsigned char* value, unsigned char* out);
/** Commits the pending value change (command 0x7B). */
int16_t KQ_API at080_commit(ReaderHandle icdev);
/** Halts the tag (command 0x7C). */
int16_t KQ_API at080_halt(ReaderHandle icdev);
/** Writes a 4-byte key with b (command 0x7D). */
int16_t KQ_API at080_write_key(ReaderHandle icdev, unsigned char b, const unsigned char* key);
/** Writes the AFI with w (16 bits, low byte first), b and c (command 0x7E). */
int16_t KQ_API at080_write_afi(ReaderHandle icdev, unsigned short w, unsigned char b,
                               unsigned char c);

/* ---- ISO 15693 custom commands -------------------------------------------------------- */

/* Custom commands of ISO 15693 tag families, with the mode bytes, uids and results of the
 * ISO 15693 section above. An inventory-read record is S = 4 x count bytes (the blocks from
 * block first), or S = 8 + 4 x count with mode bit 2 (the UID, then the blocks). */

/** Inventory with block data. Mode bit 0: AFI flag, bit 1: one slot, bit 2: option flag.
 *  Sixteen slots: out[0] = S x the number of tags found (0 when none: still success), then
 *  the records back to back; out needs room for 1 + 16 x S bytes (at most 256).
 *  One slot: out[0] = S and the one record, or the reader's status or the tag's error code
 *  (KQ_E_FORM when a success carries no whole record).
 *  A record larger than 252 bytes cannot come in one reply: KQ_E_RANGE, nothing sent. */
int16_t KQ_API rf_inventory_read(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                                 unsigned char first, unsigned char count, unsigned char* out);
/** Sets the EAS bit of the tags in the field (mode bit 0: only the selected tag). */
int16_t KQ_API rf_set_EAS(ReaderHandle icdev, unsigned char mode);
/** Writes two blocks, block (even) and block + 1, with data (8 bytes). The option flag is
 *  always sent. KQ_E_FORM for an odd block, nothing sent. */
int16_t KQ_API rf_write_2_blocks(ReaderHandle icdev, unsigned char mode, unsigned char block,
                                 const unsigned char* uid, const unsigned char* data);
/** As rf_inventory_read, answered by the tags at the fast data rate. */
int16_t KQ_API rf_fast_inventory_read(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                                      unsigned char first, unsigned char count, unsigned char* out);
/** Clears the EAS bit (mode bit 0: only the selected tag). */
int16_t KQ_API rf_clear_EAS(ReaderHandle icdev, unsigned char mode);
/** EAS alarm: a tag whose EAS bit is set answers with 32 bytes, copied to out (32 bytes).
 *  KQ_E_FORM when a success carries fewer than the 32 bytes. */
int16_t KQ_API rf_alarm_EAS(ReaderHandle icdev, unsigned char mode, unsigned char* out);
/** Locks the EAS bit (mode bit 0: only the selected tag). */
int16_t KQ_API rf_lock_EAS(ReaderHandle icdev, unsigned char mode);
/** Locks two blocks, block and block + 1 (the tag judges the block number). The option flag
 *  is always sent. */
int16_t KQ_API rf_lock_2_blocks(ReaderHandle icdev, unsigned char mode, unsigned char block,
                                const unsigned char* uid);

/* ---- I-CODE labels -------------------------------------------------------------------- */

/* I-CODE labels answer in time slots. The anticollision chooses the number of slots with a
 * slot code 0 to 7 (1, 4, 8, 16, 32, 64, 128 or 256 slots); the library keeps that number
 * (rf_get_timeslots, 1 until the first anticollision, kept across closing the reader) and
 * sizes the later read, write and halt with it. With several readers open, each keeps the
 * number of its own last anticollision (a reader opened later starts from the last number
 * chosen), while rf_get_timeslots gives the last number chosen on any reader: a program that
 * runs I-CODE anticollisions on several readers sizes a slot field by the slot code it used
 * on that reader, or gives 32 bytes, enough for 256 slots. Exports that copy the reader's
 * reply to out copy the whole reply unchanged, whatever its full size for the slots would
 * be: out needs room for 255 bytes, and rf_get_datalen gives the length that arrived. p's
 * low five bits go in the parameter byte beside the slot code. Nothing is written to out
 * unless the result is 0. */

/** Sends two configuration bytes to the reader's I-CODE unit. 0, or the reader's nonzero
 *  answer byte; KQ_E_ACK when the reply carries no answer byte. */
int16_t KQ_API rf_icode_config(ReaderHandle icdev, unsigned char a, unsigned char b);
/** The I-CODE unit's information: the whole reply (normally 3 bytes) to out. */
int16_t KQ_API rf_icode_get_info(ReaderHandle icdev, unsigned char* out);
/** Sets the I-CODE unit's port byte; KQ_E_ICODE_PORT_ACK unless the reader echoes value (an
 *  empty reply echoes nothing, not even 0). */
int16_t KQ_API rf_icode_set_port(ReaderHandle icdev, unsigned char value);
/** Reads the I-CODE unit's port byte into out[0]; KQ_E_FORM when the reply carries none. */
int16_t KQ_API rf_icode_get_port(ReaderHandle icdev, unsigned char* out);
/** Reads count blocks from block first of every label, each answering in its time slot,
 *  without an anticollision. Full reply: slots x (1 + 4 x count) bytes to out.
 *  KQ_E_RANGE for a slot code above 7, nothing sent. */
int16_t KQ_API rf_icode_read_unselected(ReaderHandle icdev, unsigned char p,
                                        unsigned char slot_code, unsigned char first,
                                        unsigned char count, unsigned char* out);
/** Anticollision in the slots of slot_code: full reply 8 x slots bytes to out (8 bytes per
 *  slot). Sets the time-slot count before sending, also when the exchange then fails.
 *  KQ_E_RANGE for a slot code above 7: nothing sent, the slot count unchanged. */
int16_t KQ_API rf_icode_anticoll(ReaderHandle icdev, unsigned char p, unsigned char slot_code,
                                 unsigned char* out);
/** Reads count (0 to 16) blocks from block first (0 to 15) in the time slots of the last
 *  anticollision: full reply T x (1 + 4 x count) bytes to out (T = rf_get_timeslots()).
 *  KQ_E_RANGE for first above 15 or count above 16, nothing sent. */
int16_t KQ_API rf_icode_read(ReaderHandle icdev, unsigned char first, unsigned char count,
                             unsigned char* out);
/** Writes block (0 to 15) with data (4 bytes) in the labels of the time slots marked in
 *  slot_field (one bit per slot, slot 0 in bit 0 of the first byte; (T + 7) / 8 bytes).
 *  Full reply T bytes to out. KQ_E_RANGE for a block above 15, nothing sent. */
int16_t KQ_API rf_icode_write(ReaderHandle icdev, unsigned char p, unsigned char block,
                              const unsigned char* data, const unsigned char* slot_field,
                              unsigned char* out);
/** Halts labels (p is sent whole, data: 4 bytes). Full reply T bytes to out. */
int16_t KQ_API rf_icode_halt(ReaderHandle icdev, unsigned char p, const unsigned char* data,
                             unsigned char* out);
/** Wakes the halted labels. 0, or the reader's nonzero answer byte; KQ_E_ACK when the reply
 *  carries no answer byte. */
int16_t KQ_API rf_reset_quiet_bit(ReaderHandle icdev);
/** EAS check of the labels: the whole reply (normally 1 byte) to out. */
int16_t KQ_API rf_eas(ReaderHandle icdev, unsigned char* out);
/** The number of time slots of the last anticollision, 1 to 256 (no reader needed). */
int KQ_API rf_get_timeslots(void);
/** Sends a configuration value: mode 0 through the I-CODE unit (rf_icode_config with 2 and
 *  value), mode 1 as the reader's configuration command 0x1A; KQ_E_FORM for another mode,
 *  nothing sent. */
int16_t KQ_API rf_config_mode(ReaderHandle icdev, unsigned char mode, unsigned char value);

/* ---- Hex text ------------------------------------------------------------------------- */

/** Writes the low-8-bit count of bytes at hex as 2 upper-case hex digits each, then a NUL
 *  (a: room for 2 x count + 1 characters). 0; KQ_E_RANGE for a null pointer (nothing
 *  written). */
int16_t KQ_API hex_a(const unsigned char* hex, char* a, int32_t length);
/** Converts the low-8-bit count of hex digits at a (either case) into count / 2 bytes and a
 *  zero byte (hex: room for count / 2 + 1 bytes). -1 at the first character that is not a
 *  digit (the bytes of earlier pairs stay written), and for an odd count (no character past
 *  the count is read). KQ_E_RANGE for a null pointer (nothing written). */
int16_t KQ_API a_hex(const char* a, unsigned char* hex, int32_t length);

/* ---- DES ------------------------------------------------------------------------------ */

/** Enciphers data with single DES (FIPS 46-3) in electronic codebook mode, on the host.
 *  Every pointer must be non-null (else KQ_E_RANGE, nothing written), even for len 0.
 *  key: 8 bytes (the lowest bit of each, the parity bit, is ignored; parity is not checked).
 *  len: only its low 16 bits count; data holds that many bytes, cut into ceil(len / 8)
 *  blocks of 8, the last one completed with zero bytes. Every length up to 65535 is
 *  processed in full.
 *  out: room for ceil(len / 8) * 8 bytes, which are all written (nothing when len is 0).
 *  out may be data itself, or overlap it: all of data is used as it was before the call.
 *  Takes no reader and touches no shared state; returns 0 (KQ_E_RANGE for a null pointer). */
int16_t KQ_API rf_encrypt(const unsigned char* key, const unsigned char* data, int32_t len,
                          unsigned char* out);
/** Deciphers with single DES; arguments and result as rf_encrypt. On whole blocks it is
 *  the exact inverse of rf_encrypt; a len that is not a multiple of 8 zero-completes the
 *  last cipher block too. */
int16_t KQ_API rf_decrypt(const unsigned char* key, const unsigned char* data, int32_t len,
                          unsigned char* out);
/** Has the reader run its DES on one block (command 0xF0, payload 0x00 and the 8 bytes of
 *  in); the reader uses its own key, none is sent. mode is not used and not sent.
 *  out: room for 8 bytes; on 0 it gets the reply's first 8 data bytes (zeros after a
 *  shorter, nonempty reply); on any other result it is not written. Returns the link's or
 *  the reader's status, KQ_E_FORM for a reply without data, KQ_E_RANGE (nothing sent) for a
 *  null in or out. */
int16_t KQ_API des_op(ReaderHandle icdev, int32_t mode, const unsigned char* in,
                      unsigned char* out);

#ifdef __cplusplus
}
#endif

#endif /* KOVAX_QJ_H */
