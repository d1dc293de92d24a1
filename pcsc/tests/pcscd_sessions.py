"""PC/SC sessions through pcscd at the edges where a slot could get lost, with pyscard's
low-level calls: a client that connects as soon as pcscd lists the reader, a card taken out
and put back followed by SCardReconnect(SCARD_LEAVE_CARD), a second client that disconnects
with SCARD_UNPOWER_CARD, a quiet session (the reader receives the application's APDUs and
nothing else), the Ultralight of reader C, and the whole UIDs of readers C and D.

usage: pcscd_sessions.py early PREFIX
       pcscd_sessions.py sessions READER_A FIFO SIM_LOG
       pcscd_sessions.py ultralight READER_C
       pcscd_sessions.py whole-uids READER UID APDU [READER UID APDU ...]
"""
import re
import sys
import time

from smartcard.scard import (SCARD_LEAVE_CARD, SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1,
                             SCARD_S_SUCCESS, SCARD_SCOPE_USER, SCARD_SHARE_SHARED,
                             SCARD_STATE_EMPTY, SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE,
                             SCARD_UNPOWER_CARD, SCARD_W_UNPOWERED_CARD, SCardBeginTransaction, SCardConnect,
                             SCardDisconnect, SCardEndTransaction, SCardEstablishContext,
                             SCardGetStatusChange, SCardListReaders, SCardReconnect,
                             SCardTransmit, SCardGetErrorMessage)

SELECT_APP = list(bytes.fromhex("00A4040C09A00000000386980701"))
SELECT_EF = list(bytes.fromhex("00A4000C020015"))
READ = list(bytes.fromhex("00B0000005"))
PROTOCOLS = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1
failures = []


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what + (f": {detail}" if detail and not ok else ""))
    if not ok:
        failures.append(what)


def context():
    rv, h = SCardEstablishContext(SCARD_SCOPE_USER)
    if rv != SCARD_S_SUCCESS:
        raise SystemExit("no PC/SC context: " + SCardGetErrorMessage(rv))
    return h


def connect(h, reader):
    rv, card, protocol = SCardConnect(h, reader, SCARD_SHARE_SHARED, PROTOCOLS)
    return rv, card, protocol


def send(card, protocol, apdu):
    """The status word, or the PC/SC error of the transmit (negative)."""
    rv, answer = SCardTransmit(card, protocol, apdu)
    if rv != SCARD_S_SUCCESS:
        return -rv if rv > 0 else rv
    return answer[-2] << 8 | answer[-1] if len(answer) >= 2 else 0


def data_of(card, protocol, apdu):
    rv, answer = SCardTransmit(card, protocol, apdu)
    return bytes(answer) if rv == SCARD_S_SUCCESS else None


def wait_state(h, reader, want, seconds):
    """Waits until the reader's state has the bit `want`."""
    end = time.monotonic() + seconds
    state = SCARD_STATE_UNAWARE
    while time.monotonic() < end:
        rv, states = SCardGetStatusChange(h, 500, [(reader, state)])
        if rv == SCARD_S_SUCCESS:
            state = states[0][1] & ~0x2  # SCARD_STATE_CHANGED
            if state & want:
                return True
    return False


def early(prefix):
    """Connects as soon as pcscd lists the reader's slot 00 and runs APDUs for a second."""
    start = time.monotonic()
    h = None
    while time.monotonic() - start < 30:
        try:
            h = h or context()
        except SystemExit:
            time.sleep(0.01)
            continue
        rv, names = SCardListReaders(h, [])
        found = [n for n in names if n.startswith(prefix) and n.endswith(" 00")] if rv == 0 else []
        if not found:
            time.sleep(0.01)
            continue
        listed = time.monotonic() - start
        rv, card, protocol = connect(h, found[0])
        check(f"connect {listed:.2f} s after pcscd started", rv == SCARD_S_SUCCESS,
              SCardGetErrorMessage(rv))
        if rv != SCARD_S_SUCCESS:
            return
        check("select application at once", send(card, protocol, SELECT_APP) == 0x9000)
        # pcscd opens the reader's other slots meanwhile; the session stays.
        time.sleep(1.0)
        check("select EF 0015 a second later", send(card, protocol, SELECT_EF) == 0x9000)
        check("read EF 0015", data_of(card, protocol, READ) == b"HELLO\x90\x00")
        SCardDisconnect(card, SCARD_LEAVE_CARD)
        return
    check("the reader is listed within 30 s", False)


def count(fifo, log):
    """How many commands the simulator's reader has received."""
    seen = len(re.findall(r"commands received", open(log).read()))
    with open(fifo, "w") as f:
        f.write("count\n")
    end = time.monotonic() + 10
    while time.monotonic() < end:
        found = re.findall(r"reader: (\d+) commands received", open(log).read())
        if len(found) > seen:
            return int(found[-1])
        time.sleep(0.05)
    raise SystemExit("the simulator did not report its count")


def field(fifo, log, what):
    """Takes the cards out or puts them back, and waits until the simulator has done it."""
    line = "field: cards " + what
    seen = open(log).read().count(line)
    with open(fifo, "w") as f:
        f.write(what + "\n")
    end = time.monotonic() + 10
    while open(log).read().count(line) == seen:
        if time.monotonic() > end:
            raise SystemExit("the simulator did not take the cards " + what)
        time.sleep(0.05)


def sessions(reader, fifo, log):
    h = context()
    # A quiet session: inside a transaction, across several of pcscd's presence checks, the
    # reader receives the application's two APDUs and nothing else.
    rv, card, protocol = connect(h, reader)
    check("connect", rv == SCARD_S_SUCCESS, SCardGetErrorMessage(rv))
    SCardBeginTransaction(card)
    check("select application", send(card, protocol, SELECT_APP) == 0x9000)
    before = count(fifo, log)
    time.sleep(2.0)
    check("select EF 0015 after two seconds of presence checks",
          send(card, protocol, SELECT_EF) == 0x9000)
    after = count(fifo, log)
    check("the reader received the application's APDU and nothing else", after == before + 1,
          f"{after - before} commands")
    SCardEndTransaction(card, SCARD_LEAVE_CARD)

    # Out and in, then the recovery applications use: reconnect leaving the card.
    field(fifo, log, "out")
    rv = send(card, protocol, SELECT_APP)
    check("an APDU with the card out fails", rv != 0x9000, hex(rv))
    check("pcscd sees the slot empty", wait_state(h, reader, SCARD_STATE_EMPTY, 20))
    field(fifo, log, "in")
    check("pcscd sees the card back", wait_state(h, reader, SCARD_STATE_PRESENT, 20))
    rv, protocol = SCardReconnect(card, SCARD_SHARE_SHARED, PROTOCOLS, SCARD_LEAVE_CARD)
    check("reconnect leaving the card", rv == SCARD_S_SUCCESS, SCardGetErrorMessage(rv))
    rv = send(card, protocol, SELECT_APP)
    check("select application after the reconnect", rv == 0x9000, hex(rv))

    # A second application disconnects with unpower; the first one goes on after a
    # reconnect that leaves the card, and a new one connects.
    rv, other, other_protocol = connect(h, reader)
    check("a second client connects", rv == SCARD_S_SUCCESS, SCardGetErrorMessage(rv))
    check("the second client's APDU", send(other, other_protocol, SELECT_APP) == 0x9000)
    check("the second client unpowers", SCardDisconnect(other, SCARD_UNPOWER_CARD) == 0)
    if send(card, protocol, SELECT_APP) != 0x9000:
        rv, protocol = SCardReconnect(card, SCARD_SHARE_SHARED, PROTOCOLS, SCARD_LEAVE_CARD)
        check("the first client reconnects leaving the card", rv == SCARD_S_SUCCESS,
              SCardGetErrorMessage(rv))
    rv = send(card, protocol, SELECT_APP)
    check("the first client's APDU after the unpower", rv == 0x9000, hex(rv))
    SCardDisconnect(card, SCARD_LEAVE_CARD)
    # pcscd itself answers "unpowered" to new connects until its grace period after the
    # last disconnect has powered the card down; then it powers it up for the client.
    end = time.monotonic() + 30
    while True:
        rv, card, protocol = connect(h, reader)
        if rv != SCARD_W_UNPOWERED_CARD or time.monotonic() > end:
            break
        time.sleep(0.2)
    check("a new client after the unpower connects", rv == SCARD_S_SUCCESS,
          SCardGetErrorMessage(rv))
    if rv == SCARD_S_SUCCESS:
        rv = send(card, protocol, SELECT_APP)
        check("the new client's APDU", rv == 0x9000, hex(rv))
        SCardDisconnect(card, SCARD_LEAVE_CARD)


def whole_uids(rows):
    """rows: READER UID APDU ...: get data answers the whole UID, then the APDU (hex) of the
    card's session answers 90 00."""
    h = context()
    for reader, uid, apdu in zip(rows[0::3], rows[1::3], rows[2::3]):
        rv, card, protocol = connect(h, reader)
        check(f"connect to {reader}", rv == SCARD_S_SUCCESS, SCardGetErrorMessage(rv))
        if rv != SCARD_S_SUCCESS:
            continue
        got = data_of(card, protocol, [0xFF, 0xCA, 0x00, 0x00, 0x00])
        check(f"the whole {len(uid) // 2}-byte UID of {reader}",
              got == bytes.fromhex(uid) + b"\x90\x00", got.hex() if got else "")
        rv = send(card, protocol, list(bytes.fromhex(apdu)))
        check(f"{apdu} after the UID on {reader}", rv == 0x9000, hex(rv))
        SCardDisconnect(card, SCARD_LEAVE_CARD)


def ultralight(reader):
    h = context()
    rv, card, protocol = connect(h, reader)
    check("connect to the Ultralight", rv == SCARD_S_SUCCESS, SCardGetErrorMessage(rv))
    if rv != SCARD_S_SUCCESS:
        return
    check("pages 0 to 3 without a key",
          (data_of(card, protocol, [0xFF, 0xB0, 0x00, 0x00, 0x10]) or b"")[:7] ==
          bytes.fromhex("041122") + bytes([0x88 ^ 0x04 ^ 0x11 ^ 0x22]) + bytes.fromhex("334455"))
    check("page 4", data_of(card, protocol, [0xFF, 0xB0, 0x00, 0x04, 0x04]) == bytes(4) + b"\x90\x00")
    SCardDisconnect(card, SCARD_LEAVE_CARD)


if sys.argv[1] == "early":
    early(sys.argv[2])
elif sys.argv[1] == "sessions":
    sessions(sys.argv[2], sys.argv[3], sys.argv[4])
elif sys.argv[1] == "ultralight":
    ultralight(sys.argv[2])
elif sys.argv[1] == "whole-uids":
    whole_uids(sys.argv[2:])
if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
