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
 * Calls must come from one thread at a time, and one reader is in use at a time.
 */
#ifndef KOVAX_QJ_H
#define KOVAX_QJ_H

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

/** A reader handle: positive when valid; 0 means no reader; negative values are statuses. */
typedef int32_t ReaderHandle;

/* ---- Status codes of the library ------------------------------------------------------ */
#define KQ_OK 0
#define KQ_E_HID_IO (-1)          /* HID report not sent/read; close failed; bad hex digit */
#define KQ_E_REPORT_ID (-2)       /* HID report read back without report ID 6 */
#define KQ_E_CHECK (-16)          /* HID reply check wrong; rf_config could not send */
#define KQ_E_TIMEOUT (-17)        /* serial byte not moved in time; HID reader busy too long */
#define KQ_E_OPEN (-32)           /* serial port not opened, or its reader did not answer */
#define KQ_E_GET_STATE (-33)      /* serial port settings could not be read */
#define KQ_E_SET_STATE (-34)      /* serial port settings or event mask could not be set */
#define KQ_E_DENIED (-36)         /* access to the serial port denied (port in use) */
#define KQ_E_NO_HANDLE (-37)      /* the reader handle is 0 */
#define KQ_E_RANGE (-48)          /* an argument is out of range */
#define KQ_E_FORM (-49)           /* data or argument of the wrong form */
#define KQ_E_VALUE_READ (-64)     /* reading the value block the operation needs failed */
#define KQ_E_ACK (-65)            /* the reply's acknowledgement byte is not the expected one */
#define KQ_E_DECREMENT (-80)      /* the decrement is larger than the value */
#define KQ_E_INCREMENT (-81)      /* the increment would give a value that is not allowed */
#define KQ_E_VERIFY (-82)         /* data read back differ from the data written */
#define KQ_E_ICODE_PORT_ACK (-83) /* rf_icode_set_port: unexpected acknowledgement */
#define KQ_E_PPS_ACK (-84)        /* rf_desfile_pps */
#define KQ_E_TRN_ACK (-85)        /* rf_desfile_trn */
#define KQ_E_SRIX_SELECT_ACK (-86) /* srix4k_select */
#define KQ_E_AT080_AUTHEN_ACK (-87)
#define KQ_E_AT080_WRITE_VAL_ACK (-88)
#define KQ_E_AT080_DECREMENT_ACK (-89)
#define KQ_E_AT080_COMMIT_ACK (-90)
#define KQ_E_AT080_HALT_ACK (-91)
#define KQ_E_AT080_INCREMENT_ACK (-92)
#define KQ_E_AT080_WRITE_KEY_ACK (-93)
#define KQ_E_AT080_WRITE_AFI_ACK (-94)
#define KQ_E_TCL_PPS_ACK (-95)    /* TCL_Command_PPS */

/* ---- Reader connection ---------------------------------------------------------------- */

/** Sets the HID reply time-out (ms) and the poll interval back to 10 ms. Every HID open
 *  restores the default of 5000 ms, so call it after rf_usbopen. */
void KQ_API usb_set_timeouts(kq_ulong timeout_ms);
/** Opens the reader: a USB HID reader first, else COM1 at 115200 baud. Returns the handle
 *  (positive), 0 when a reader was opened but did not answer the status query, or
 *  KQ_E_OPEN, KQ_E_GET_STATE, KQ_E_SET_STATE, KQ_E_DENIED from the serial open. */
int32_t KQ_API rf_usbopen(void);
/** The same as rf_usbopen. */
int32_t KQ_API Open_USB(void);
/** Closes a reader handle: 0, or KQ_E_HID_IO for the invalid handle value or a failed close. */
int16_t KQ_API rf_usbclose(ReaderHandle icdev);
/** The same as rf_usbclose. */
int16_t KQ_API Close_USB(ReaderHandle icdev);

/* ---- Reader configuration and status -------------------------------------------------- */

/** Reads the reader's status text into state (room for the whole text; 100 bytes is always
 *  enough). The first 11 bytes are cleared before anything is sent. */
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
/** Reads the reader's port byte into *port (command 0x55; one byte). */
int16_t KQ_API rf_getport(ReaderHandle icdev, unsigned char* port);
/** Agrees a serial check mode with the reader: 0 XOR, 1 CRC-16, 0x81 CRC-8. The request
 *  travels under the old mode; the library switches after the reader answered with 0.
 *  Any other mode gives KQ_E_RANGE and nothing is sent. */
int16_t KQ_API rf_comm_check(ReaderHandle icdev, unsigned char mode);
/** Sets the library's serial check mode only (0, 1 or 0x81; else KQ_E_RANGE). */
int16_t KQ_API set_host_check(unsigned char mode);
/** Sets the library's RS-485 flag (no operation reads it); always 0. */
int16_t KQ_API set_host_485(unsigned char flag);
/** Writes the reader's RS-485 setting byte (EEPROM address 396, command 0x38). */
int16_t KQ_API rf_set_485(ReaderHandle icdev, unsigned char value);
/** Chooses the reader's protocol (command 0x60). */
int16_t KQ_API rf_select_protocal(ReaderHandle icdev, unsigned char protocol);
/** Sets the reader's work mode (command 0x60, the same command as rf_select_protocal). */
int16_t KQ_API set_work_mode(ReaderHandle icdev, unsigned char mode);
/** Writes the library version text "KOVAX#DRV-QJV1.0.0" and a zero byte (19 bytes). */
int16_t KQ_API lib_ver(char* text);

/* ---- Reader EEPROM and serial-number store -------------------------------------------- */

/* ---- Display, clock and indicators ---------------------------------------------------- */

/* ---- Terminal peripherals ------------------------------------------------------------- */

/* ---- MIFARE Classic: card selection --------------------------------------------------- */

/* Serial numbers are the 4 bytes of an anticollision exactly as they arrived (first byte at
 * the lowest address), kept in a kq_ulong; they are sent back in the same memory order.
 * Copies into a caller's buffer are bounded by its room: 2 bytes for a card type, 4 for a
 * serial number or a select reply. A failed step copies nothing. */

/** Request (command 0x41): asks the cards in the field for their type. Only bits 0 and 7 of
 *  mode are sent (mode & 0x81). The reply (the card type, up to 2 bytes) goes to *tagtype. */
int16_t KQ_API rf_request(ReaderHandle icdev, unsigned char mode, unsigned short* tagtype);
/** The same as rf_request with command 0x2F. */
int16_t KQ_API rf_request_std(ReaderHandle icdev, unsigned char mode, unsigned short* tagtype);
/** Anticollision (command 0x42, payload bcnt and four zero bytes; pass 0): the serial
 *  number of one card goes to *snr (4 bytes). */
int16_t KQ_API rf_anticoll(ReaderHandle icdev, unsigned char bcnt, kq_ulong* snr);
/** Selects the card with serial number snr (command 0x43). size: room for 4 bytes, gets the
 *  select reply. */
int16_t KQ_API rf_select(ReaderHandle icdev, kq_ulong snr, unsigned char* size);
/** Halts the selected card (command 0x45, no payload). */
int16_t KQ_API rf_halt(ReaderHandle icdev);
/** Anticollision at cascade level `level` (command 0x58); snr: room for 4 bytes. */
int16_t KQ_API rf_anticoll_level(ReaderHandle icdev, unsigned char level, unsigned char* snr);
/** Second select command (command 0x59) with the 4 serial-number bytes at snr; size: room
 *  for 4 bytes, gets the select reply. */
int16_t KQ_API rf_select_2(ReaderHandle icdev, const unsigned char* snr, unsigned char* size);
/** Request (mode), anticollision and select in a row; stops at the first failing step.
 *  *snr (4 bytes) is written only when all three succeeded. The card is left selected. */
int16_t KQ_API rf_card(ReaderHandle icdev, unsigned char mode, kq_ulong* snr);
/** Request (mode 1), anticollision, select, then reads blocks 0 and 1 and writes the 7-byte
 *  serial number of a double-size-serial card to snr: bytes 0-2 of block 0, then bytes 0-3
 *  of block 1. snr: room for 7 bytes; bytes 0-2 are written as soon as block 0 was read. */
int16_t KQ_API rf_get_snr(ReaderHandle icdev, unsigned char* snr);


/* ---- MIFARE Classic: keys and authentication ------------------------------------------ */

/** Sets the reader mode that chooses the sector rows rf_load_key sends (0 or 1); stores the
 *  low byte whatever its value and returns it. Kept until changed or the library unloads. */
int32_t KQ_API Set_Reader_Mode(unsigned char mode);
/** Loads a 6-byte key into the reader's key store under (mode, secnr) (command 0x4C, 18
 *  bytes: mode, sector, the sector's row of the reader mode's table, 00 00, key, 00 00).
 *  Sectors 16 and above are sent with a row of six zero bytes. A reader mode other than 0
 *  or 1 gives KQ_E_RANGE and nothing is sent. */
int16_t KQ_API rf_load_key(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                           const unsigned char* key);
/** rf_load_key with the key as 12 hex digits (either case; further characters are not
 *  read). KQ_E_RANGE and nothing sent when one of the 12 is not a hex digit. */
int16_t KQ_API rf_load_key_hex(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                               const char* hexkey);
/** Authenticates sector secnr of the selected card with the stored key of (mode, secnr)
 *  (command 0x44). mode 0 to 7, else KQ_E_RANGE and nothing sent. */
int16_t KQ_API rf_authentication(ReaderHandle icdev, unsigned char mode, unsigned char secnr);
/** Authenticates with a key given in the call (command 0x5F: mode, card address, 6 key
 *  bytes). mode 0 to 7, else KQ_E_RANGE and nothing sent. */
int16_t KQ_API rf_authentication_key(ReaderHandle icdev, unsigned char mode, unsigned char addr,
                                     const unsigned char* key);
/** Third authentication command (command 0x56): the three bytes passed unchanged. */
int16_t KQ_API rf_authentication_2(ReaderHandle icdev, unsigned char mode, unsigned char keynr,
                                   unsigned char blocknr);
/** Request (reqmode & 0x83), anticollision when bits 1 and 7 of reqmode are clear (else the
 *  card snr is selected directly), select, rf_authentication(authmode, secnr). Returns the
 *  first failing step's status, else 0. The card is left selected and authenticated. */
int16_t KQ_API rf_HL_authentication(ReaderHandle icdev, unsigned char reqmode, kq_ulong snr,
                                    unsigned char authmode, unsigned char secnr);


/* ---- MIFARE Classic: block and value operations --------------------------------------- */

/* The card must be selected and authenticated for the block's sector. A value block holds a
 * 32-bit value v as v, ~v, v (low byte first), then address a, ~a, a, ~a. */

/** Reads block adr (command 0x46) into data (16 bytes). */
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
 *  data is untouched when the read fails. */
int16_t KQ_API rf_read_hex(ReaderHandle icdev, unsigned char adr, char* data);
/** rf_write with the block as 32 hex digits; KQ_E_RANGE and nothing sent when one of the
 *  first 32 characters is not a hex digit. */
int16_t KQ_API rf_write_hex(ReaderHandle icdev, unsigned char adr, const char* data);
/** Reads value block adr into *value. KQ_E_VALUE_READ when the read fails, KQ_E_FORM when
 *  bytes 0-3 differ from 8-11, byte 12 from 14 or byte 13 from 15. */
int16_t KQ_API rf_readval(ReaderHandle icdev, unsigned char adr, kq_ulong* value);
/** Writes value as a value block to block adr (its address byte is adr). KQ_E_FORM and
 *  nothing sent for 0xFFFFFFFF. */
int16_t KQ_API rf_initval(ReaderHandle icdev, unsigned char adr, kq_ulong value);
/** Reads value block adr (KQ_E_VALUE_READ if unreadable or not a value block), refuses a sum
 *  of 0xFFFFFFFF (KQ_E_INCREMENT), then increments (command 0x48) and transfers to adr. */
int16_t KQ_API rf_increment(ReaderHandle icdev, unsigned char adr, kq_ulong value);
/** Reads value block adr (KQ_E_VALUE_READ if unreadable or not a value block), refuses an
 *  amount above the value (KQ_E_DECREMENT), then decrements (command 0x49) and transfers. */
int16_t KQ_API rf_decrement(ReaderHandle icdev, unsigned char adr, kq_ulong value);
/** Reads the 16-bit value of block 4: its first copy (bytes 0-3: value low, high, and their
 *  complements) if valid, else the second (bytes 4-7). KQ_E_VALUE_READ when the read fails,
 *  KQ_E_RANGE when neither copy is valid. */
int16_t KQ_API rf_readval_ml(ReaderHandle icdev, unsigned short* value);
/** Writes value as the first copy of block 4, bytes 4-15 0xFF. */
int16_t KQ_API rf_initval_ml(ReaderHandle icdev, unsigned short value);
/** Decrements the 16-bit value of block 4: when the reader answers the port query (0x55),
 *  with rf_decrement_transfer(4, value); otherwise reads block 4 and decrements (0x49) the
 *  valid copy's address (4 or 5) without transfer. KQ_E_VALUE_READ, KQ_E_RANGE as
 *  rf_readval_ml. */
int16_t KQ_API rf_decrement_ml(ReaderHandle icdev, unsigned short value);
/** Checks, without writing, that block adr of card snr holds the 16 bytes at data: request
 *  (mode 1), select snr, rf_authentication(authmode, adr / 4), read. 0 when equal,
 *  KQ_E_VERIFY when not, else the failing step's status. Leaves the card authenticated. */
int16_t KQ_API rf_check_write(ReaderHandle icdev, kq_ulong snr, unsigned char authmode,
                              unsigned char adr, const unsigned char* data);
/** rf_check_write with the data as 32 hex digits; KQ_E_RANGE and nothing sent when not. */
int16_t KQ_API rf_check_writehex(ReaderHandle icdev, kq_ulong snr, unsigned char authmode,
                                 unsigned char adr, const char* data);


/* ---- MIFARE Classic: access conditions ------------------------------------------------ */

/** Writes the trailer (block 4 x sector + 3) of an authenticated sector: key A (6 bytes),
 *  the access bits of the conditions b0..b3 (C1 C2 C3 of blocks 0-2 and of the trailer, as
 *  bits 2, 1, 0; higher bits ignored), the user byte bk, key B (6 bytes). Sectors above 63
 *  give KQ_E_RANGE and nothing is sent. Otherwise the status of the write. */
int16_t KQ_API rf_changeb3(ReaderHandle icdev, unsigned char sector, const unsigned char* keya,
                           unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                           unsigned char bk, const unsigned char* keyb);


/* ---- MIFARE Classic: high-level operations -------------------------------------------- */

/* One call per transaction: request (mode & 0x81), anticollision when bits 1 and 7 of mode
 * are clear (else the serial number given is selected), select, authentication with mode
 * (mode & 0x1C) >> 2, the operation, a verification, halt. The first failing step's status
 * is returned and the card is then not halted. A sector's value is kept in block 1 (working
 * copy) and block 2 (backup) of the sector; KQ_E_VERIFY when the copies disagree. */

/** Decrements the sector's value by value: KQ_E_DECREMENT when larger than the value. On
 *  success *svalue gets the new value and *ssnr the serial number. Sectors above 63 give
 *  KQ_E_RANGE and nothing is sent. */
int16_t KQ_API rf_HL_decrement(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                               kq_ulong value, kq_ulong snr, kq_ulong* svalue, kq_ulong* ssnr);
/** Increments the sector's value by value: KQ_E_INCREMENT when the sum is 0xFFFFFFFF;
 *  otherwise as rf_HL_decrement. */
int16_t KQ_API rf_HL_increment(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                               kq_ulong value, kq_ulong snr, kq_ulong* svalue, kq_ulong* ssnr);
/** Writes 16 bytes to block adr and reads them back (KQ_E_VERIFY when they differ). *snr is
 *  the card to select and gets the serial number found by the anticollision. */
int16_t KQ_API rf_HL_write(ReaderHandle icdev, unsigned char mode, unsigned char adr,
                           kq_ulong* snr, const unsigned char* data);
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
/** Writes value into blocks 1 and 2 of the sector as value blocks and reads both back.
 *  KQ_E_FORM and nothing sent for 0xFFFFFFFF; KQ_E_RANGE for sectors above 63. *snr as in
 *  rf_HL_write. */
int16_t KQ_API rf_HL_initval(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                             kq_ulong value, kq_ulong* snr);


/* ---- ISO 14443-4 and type B ----------------------------------------------------------- */

/* ---- SAM and contact-card slots ------------------------------------------------------- */

/* ---- ISO 15693 ------------------------------------------------------------------------ */

/* ---- SRIX4K --------------------------------------------------------------------------- */

/* ---- AT88RF020 and AT080 -------------------------------------------------------------- */

/* ---- ISO 15693 custom commands -------------------------------------------------------- */

/* ---- I-CODE labels -------------------------------------------------------------------- */

/* ---- Hex text ------------------------------------------------------------------------- */

/** Writes the low-8-bit count of bytes at hex as 2 upper-case hex digits each, then a NUL
 *  (a: room for 2 x count + 1 characters). Always 0. */
int16_t KQ_API hex_a(const unsigned char* hex, char* a, int32_t length);
/** Converts the low-8-bit count of hex digits at a (either case) into count / 2 bytes and a
 *  zero byte (hex: room for count / 2 + 1 bytes). -1 at the first character that is not a
 *  digit (the bytes of earlier pairs stay written), and for an odd count (no character past
 *  the count is read). */
int16_t KQ_API a_hex(const char* a, unsigned char* hex, int32_t length);


/* ---- DES ------------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* KOVAX_QJ_H */
