#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/): whole, valid
exchanges in each check mode and on HID, busy polls, wrong report IDs, NAKed replies, and
export calls with their replies. Run it again after changing an input layout; libFuzzer
grows the corpus from here."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
STX, ETX, DLE, NAK = 0x02, 0x03, 0x10, 0x15


def tables():
    text = open(os.path.join(HERE, "..", "src", "firmware", "tables.h")).read()
    found = {}
    for name, body in re.findall(r"(kHid\w+) = \{([^}]*)\}", text):
        found[name] = [int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]+", body)]
    return found


T = tables()


def xor(bs):
    x = 0
    for b in bs:
        x ^= b
    return x


def crc8(bs):
    r = 0xC7
    for b in bs:
        r ^= b
        for _ in range(8):
            r = ((r << 1) ^ 0x1D) & 0xFF if r & 0x80 else (r << 1) & 0xFF
    return [r]


def crc16(bs):
    r = 0xC78C
    for b in bs:
        r ^= b << 8
        for _ in range(8):
            r = ((r << 1) ^ 0x1021) & 0xFFFF if r & 0x8000 else (r << 1) & 0xFFFF
    return [r >> 8, r & 0xFF]


CHECKS = [lambda b: [xor(b)], crc16, crc8]  # mode index 0: XOR, 1: CRC-16, 2: CRC-8


def serial_reply(mode, seq, status, data, damage=False):
    body = [seq, status, len(data)] + list(data)
    body += CHECKS[mode](body)
    if damage:
        body[-1] ^= 0x5A
    wire = [STX]
    for b in body:
        wire.append(b)
        if b == DLE:
            wire.append(DLE)
    return wire + [DLE, ETX]


def hid_report(length, seq, status, data):
    covered = [seq, status, len(data)] + list(data)
    x = xor(covered)
    check = (x + T["kHidReplyA"][x & 15] + T["kHidReplyB"][seq & 15]) & 0xFF
    r = [6, 0x14] + covered + [check]
    return (r + [0] * length)[:length]


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def serial_seeds():
    for mode in range(3):
        # one exchange: command 0x4F, no payload, room 255; go-ahead, acknowledgement, reply
        head = [mode, 0, 0x4F, 0, 255]
        write("serial_reply", f"status-mode{mode}",
              head + [DLE, DLE] + serial_reply(mode, 0, 0, b"KOVA-QJ SIM V1.0"))
        write("serial_reply", f"dle-in-data-mode{mode}",
              head + [DLE, DLE] + serial_reply(mode, 0, 0, [0x10, 0x20, 0x10, 0x10]))
        write("serial_reply", f"nak-then-good-mode{mode}",
              head + [DLE, DLE] + serial_reply(mode, 0, 0, [1, 2, 3], damage=True)
              + serial_reply(mode, 0, 0, [1, 2, 3]))
        write("serial_reply", f"error-status-mode{mode}",
              head + [DLE, DLE] + serial_reply(mode, 0, 0x0C, []))
    # two exchanges, small room, noise before the reply
    write("serial_reply", "two-exchanges-noise",
          [0, 1, 0x55, 0, 1, 0x4F, 0, 4] + [DLE, DLE, 0x55] + serial_reply(0, 0, 0, [0x42])
          + [DLE, DLE] + serial_reply(0, 1, 0, b"KOVA"))
    write("serial_reply", "endless-body", [0, 0, 0x4F, 0, 255, DLE, DLE, STX] + [0x41] * 170)


def hid_seeds():
    for length in (257, 65, 9):
        head = [(length - 1) & 0xFF, (length - 1) >> 8, 0, 0, 0x4F, 0, 255, 0]
        write("hid_reply", f"status-len{length}",
              head + hid_report(length, 0, 0, b"KOVA-QJ SIM V1.0"[: max(0, length - 6)]))
    length = 65
    head = [(length - 1) & 0xFF, (length - 1) >> 8, 0, 0, 0x41, 1, 0x52, 255, 0]
    busy = ([6, 0x60] + [0] * length)[:length]
    write("hid_reply", "busy-twice", head + busy + busy + hid_report(length, 0, 0, [4, 0]))
    wrong = ([7, 0x14] + [0] * length)[:length]
    write("hid_reply", "wrong-report-id", head + wrong + hid_report(length, 0, 0, [4, 0]))
    write("hid_reply", "error-status", head + hid_report(length, 0, 0x0C, []))
    write("hid_reply", "short-timeout-busy", [(length - 1) & 0xFF, 0, 5, 0, 0x4F, 0, 8, 0]
          + busy * 4)


def rows():
    """The export rows in the order the harness numbers them: families (fuzz/rows/<family>.cpp,
    registered under the file's name) in name order, rows in file order."""
    names = []
    d = os.path.join(HERE, "rows")
    families = {}
    for f in os.listdir(d):
        text = open(os.path.join(d, f)).read()
        family = re.search(r'register_rows\("(\w+)"', text).group(1)
        families[family] = re.findall(r'^\s+\{"(\w+)",', text, re.M)
    for family in sorted(families):
        names += families[family]
    return names, families


def export_seeds():
    # link (0 serial, 1 HID), [HID length index]; then calls: row, faults, handle, arguments,
    # and one reply per exchange: status (below 0xC0 is 0), length, data.
    ok_text = [0, 16] + list(b"KOVA-QJ SIM V1.0")
    names, _ = rows()
    for link in (0, 1):
        head = [link] + ([0] if link else [])
        for part in range(0, len(names), 24):
            calls = []
            for row in range(part, min(part + 24, len(names))):
                calls += [row, 0, 0, 0x01, 0x02] + ok_text
            write("exports", f"rows-{part:03d}-link{link}", head + calls)
        # rf_get_status against a status text longer than its 100-byte buffer
        write("exports", f"status-text-longer-than-100-link{link}",
              head + [names.index("rf_get_status"), 0, 0, 0, 110] + [0x41] * 110)
        write("exports", f"faults-link{link}",
              head + [5, 0xFF, 0, 0x81] + [0, 0] + [5, 0x0D, 0, 0x81, 0x33] + [0, 0])


def text_seeds():
    # The text target numbers only the rows of fuzz/rows/text.cpp.
    _, families = rows()
    texts = [b"0123abEF", b"12G4 ", b"20261222151657", b"00112233445566778899AABBCCDDEEFF",
             b"FFFFFFFFFFFF", b"-12.34", b""]
    for link in (0, 1):
        head = [link] + ([0] if link else [])
        for i, name in enumerate(families["text"]):
            calls = []
            for t in texts:
                calls += [i, 0, 0, 1, 2, 0, len(t)] + list(t) + [0, 16] + list(b"KOVA-QJ SIM V1.0")
            write("text", f"{name}-link{link}", head + calls)


if __name__ == "__main__":
    serial_seeds()
    hid_seeds()
    export_seeds()
    text_seeds()
