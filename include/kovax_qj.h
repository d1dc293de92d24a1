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

/** Reads the reader's status text into state, which holds 100 bytes: at most 100 bytes of
 *  the text are copied. The first 11 bytes are cleared before anything is sent. */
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

/* ---- MIFARE Classic: keys and authentication ------------------------------------------ */

/* ---- MIFARE Classic: block and value operations --------------------------------------- */

/* ---- MIFARE Classic: access conditions ------------------------------------------------ */

/* ---- MIFARE Classic: high-level operations -------------------------------------------- */

/* ---- ISO 14443-4 and type B ----------------------------------------------------------- */

/* ---- SAM and contact-card slots ------------------------------------------------------- */

/* ---- ISO 15693 ------------------------------------------------------------------------ */

/* ---- SRIX4K --------------------------------------------------------------------------- */

/* ---- AT88RF020 and AT080 -------------------------------------------------------------- */

/* ---- ISO 15693 custom commands -------------------------------------------------------- */

/* ---- I-CODE labels -------------------------------------------------------------------- */

/* ---- Hex text ------------------------------------------------------------------------- */

/* ---- DES ------------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* KOVAX_QJ_H */
