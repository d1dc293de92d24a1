"""A PC/SC client session through pcscd with pyscard: the CPU card of reader A (APDUs, its
UID, an APDU too long for one exchange), the MIFARE Classic card of reader B through the
storage-card commands (load key, authenticate, read, update, a wrong key), and an
authenticated session that outlives pcscd's presence polls.

usage: storage_session.py READER_A READER_B   (slot 0 names, e.g. "KOVAX QJ A 00 00")
"""
import sys
import time

from smartcard.System import readers
from smartcard.Exceptions import CardConnectionException

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")
        print(f"FAIL {what}: got {got!r}, want {want!r}")
    else:
        print(f"ok   {what}")


def connect(name):
    for r in readers():
        if str(r) == name:
            c = r.createConnection()
            c.connect()
            return c
    raise SystemExit(f"reader {name!r} not listed: {[str(r) for r in readers()]}")


def send(c, apdu):
    data, sw1, sw2 = c.transmit(list(apdu))
    return bytes(data), (sw1 << 8) | sw2


def cpu_card(name):
    c = connect(name)
    check("CPU card ATR", bytes(c.getATR()).hex(" ").upper(), "3B 85 80 01 4B 51 2D 43 50 20")
    check("UID by get data", send(c, b"\xFF\xCA\x00\x00\x00"), (bytes.fromhex("C14A039E"), 0x9000))
    check("select application", send(c, bytes.fromhex("00A4040C09A00000000386980701"))[1], 0x9000)
    check("select EF 0015", send(c, bytes.fromhex("00A4000C020015"))[1], 0x9000)
    data, sw = send(c, bytes.fromhex("00B0000012"))
    check("read binary", (data[:18], sw), (b"HELLO FROM EF 0015", 0x9000))
    # 255 bytes do not fit one exchange: refused, and the session goes on.
    try:
        send(c, bytes.fromhex("00D60000FA") + bytes(250))
        failures.append("an APDU too long for one exchange was answered")
    except CardConnectionException:
        print("ok   an APDU too long for one exchange is refused")
    data, sw = send(c, bytes.fromhex("00B0000004"))
    check("read after the refused APDU", (data, sw), (b"HELL", 0x9000))
    c.disconnect()


def mifare_card(name):
    c = connect(name)
    check("MIFARE ATR", bytes(c.getATR()).hex(" ").upper(),
          "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A")
    check("UID", send(c, b"\xFF\xCA\x00\x00\x00"), (bytes.fromhex("A1B2C3D4"), 0x9000))
    check("read before authenticating", send(c, b"\xFF\xB0\x00\x04\x10")[1], 0x6982)
    check("load key 0", send(c, b"\xFF\x82\x00\x00\x06" + b"\xFF" * 6)[1], 0x9000)
    check("load key 1 (wrong)", send(c, b"\xFF\x82\x00\x01\x06" + bytes.fromhex("001122334455"))[1], 0x9000)
    check("authenticate block 4, key A, key 1", send(c, b"\xFF\x86\x00\x00\x05\x01\x00\x04\x60\x01")[1], 0x6300)
    check("read after the failed authentication", send(c, b"\xFF\xB0\x00\x04\x10")[1], 0x6982)
    check("authenticate block 4, key A, key 0", send(c, b"\xFF\x86\x00\x00\x05\x01\x00\x04\x60\x00")[1], 0x9000)
    block = bytes(range(0x40, 0x50))
    check("update block 5", send(c, b"\xFF\xD6\x00\x05\x10" + block)[1], 0x9000)
    # Several presence polls of pcscd pass; the authentication holds.
    time.sleep(2.5)
    check("read block 5 after presence polls", send(c, b"\xFF\xB0\x00\x05\x10"), (block, 0x9000))
    check("read block 8 (other sector)", send(c, b"\xFF\xB0\x00\x08\x10")[1], 0x6982)
    check("authenticate block 8, key A, key 0", send(c, b"\xFF\x86\x00\x00\x05\x01\x00\x08\x60\x00")[1], 0x9000)
    check("read block 8", send(c, b"\xFF\xB0\x00\x08\x10"), (bytes(16), 0x9000))
    # Key B of a transport sector is readable, so it opens no data block.
    check("authenticate block 8, key B, key 0", send(c, b"\xFF\x86\x00\x00\x05\x01\x00\x08\x61\x00")[1], 0x9000)
    check("read block 8 with key B", send(c, b"\xFF\xB0\x00\x08\x10")[1], 0x6982)
    check("non-volatile key load", send(c, b"\xFF\x82\x20\x00\x06" + b"\xFF" * 6)[1], 0x6987)
    check("unknown key number", send(c, b"\xFF\x86\x00\x00\x05\x01\x00\x04\x60\x40")[1], 0x6988)
    check("unknown instruction", send(c, b"\xFF\x00\x00\x00\x00")[1], 0x6D00)
    c.disconnect()
    # A new session on the same card: the block keeps what was written.
    c = connect(name)
    send(c, b"\xFF\x86\x00\x00\x05\x01\x00\x04\x60\x00")
    check("read block 5 in a new session", send(c, b"\xFF\xB0\x00\x05\x10"), (block, 0x9000))
    c.disconnect()


cpu_card(sys.argv[1])
mifare_card(sys.argv[2])
if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("all passed")
