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
#define KQ_E_HID_IO (-1)           /* HID report not sent/read; close failed; bad hex digit */
#define KQ_E_REPORT_ID (-2)        /* HID report read back without report ID 6 */
#define KQ_E_CHECK (-16)           /* HID reply check wrong; rf_config could not send */
#define KQ_E_TIMEOUT (-17)         /* serial byte not moved in time; HID reader busy too long */
#define KQ_E_OPEN (-32)            /* serial port not opened, or its reader did not answer */
#define KQ_E_GET_STATE (-33)       /* serial port settings could not be read */
#define KQ_E_SET_STATE (-34)       /* serial port settings or event mask could not be set */
#define KQ_E_DENIED (-36)          /* access to the serial port denied (port in use) */
#define KQ_E_NO_HANDLE (-37)       /* the reader handle is 0 */
#define KQ_E_RANGE (-48)           /* an argument is out of range */
#define KQ_E_FORM (-49)            /* data or argument of the wrong form */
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

/* The reader's EEPROM: addresses 0 to 383 form the application area (0 to 299 readable
 * through rf_srd_eeprom), 392 to 396 hold reader settings, 400 to 415 the serial number.
 * Transfers travel in chunks of at most 40 bytes, one exchange each, in ascending address
 * order; the first failing chunk ends the transfer (earlier chunks stay done). */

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
 * Clock. Seven bytes of packed BCD, two decimal digits each, in this order:
 *   century, year in the century, month (01-12), day (01-31), hour (00-23), minute, second
 * so that the 14-digit text of rf_gettimehex / rf_settimehex reads YYYYMMDDhhmmss
 * (2026-12-22 15:16:57 is "20261222151657"). The library passes the bytes through; the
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
/** Reads the clock's 7 bytes into time (7 bytes; a shorter reply leaves zeros). Command 0x3A. */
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
 * success; a reply shorter than what a function copies leaves zeros in the rest. Memory
 * addresses and counts go most significant byte first; the library checks no address. */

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

/* ---- MIFARE Classic: keys and authentication ------------------------------------------ */

/* ---- MIFARE Classic: block and value operations --------------------------------------- */

/* ---- MIFARE Classic: access conditions ------------------------------------------------ */

/* ---- MIFARE Classic: high-level operations -------------------------------------------- */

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
int16_t KQ_API rf_requestb(ReaderHandle icdev, unsigned char p1, unsigned char p2,
                           unsigned char p3, unsigned char* reply);
/** Type B ATTRIB (command 0x63): sends the identifier pupi (its four bytes as they stand in
 *  memory) and the parameters in the order p1, p2, p3, p4. Note the argument order. */
int16_t KQ_API rf_attrib(ReaderHandle icdev, kq_ulong pupi, unsigned char p4, unsigned char p1,
                         unsigned char p2, unsigned char p3);
/** Transparent exchange (command 0x64): sends h0, h1, h2, length and length data bytes
 *  (length at most 251). The reply (three header bytes, the answer's length at byte 3, the
 *  answer from byte 4) goes to reply (room for the reply). */
int16_t KQ_API rf_apdu_trn(ReaderHandle icdev, unsigned char h0, unsigned char h1,
                           unsigned char h2, unsigned char length, const unsigned char* data,
                           unsigned char* reply);
/** Halts the type B card pupi (HLTB through rf_apdu_trn). A nonzero answer byte of the card
 *  is returned as a positive result; a reply that carries no answer byte gives KQ_E_ACK. */
int16_t KQ_API rf_haltb(ReaderHandle icdev, kq_ulong pupi);
/** Command 0x58 without payload; the first 4 reply bytes go to out (4 bytes; missing bytes
 *  are written as 0). */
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
 *  slot (first code map); exactly expected bytes go to reply (zeros beyond a shorter reply). */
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

/* ---- SRIX4K --------------------------------------------------------------------------- */
/* Each call writes the caller's buffer only when the exchange succeeded; bytes missing from
 * a short reply are written as 0. */

/** Polls for a tag (command 0x67); its chip ID goes to *chip_id (1 byte). */
int16_t KQ_API srix4k_poll(ReaderHandle icdev, unsigned char* chip_id);
/** Selects the tag with chip_id; a reply that does not echo it gives KQ_E_SRIX_SELECT_ACK. */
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
 * and the operation code form its first byte. Results: 0; the link's or reader's status; a
 * tag status byte (1 to 255); KQ_E_ACK when the answer does not echo the command byte or is
 * shorter than two bytes. */

/** Reads page into out (8 bytes). A reply that does not echo the page number returns the
 *  tag's status byte, or KQ_E_ACK when that byte is 0; out is then untouched. */
int16_t KQ_API at88rf020_read(ReaderHandle icdev, kq_ulong cid, kq_ulong page,
                              unsigned char* out);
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
 * write only after a successful exchange; bytes missing from a short reply are written as 0. */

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

/* ---- I-CODE labels -------------------------------------------------------------------- */

/* ---- Hex text ------------------------------------------------------------------------- */

/* ---- DES ------------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* KOVAX_QJ_H */
