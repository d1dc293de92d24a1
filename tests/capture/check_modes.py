#!/usr/bin/env python3
"""Writes a small capture file of serial command frames with known check fields, for the
dissector's checks: the body 00 4F 00 under XOR (4F), CRC-8 (63) and CRC-16 (E0 60), each also
with a wrong check field, and 05 52 02 01 10 under XOR, whose DLE goes on the line doubled
(05 52 02 01 10 10 44 10 03). Prints the expected kovax.check_ok of each packet, in order.

Usage: check_modes.py OUT.pcapng"""
import struct
import sys


def block(kind, body):
    body += b"\0" * (-len(body) % 4)
    n = len(body) + 12
    return struct.pack("<II", kind, n) + body + struct.pack("<I", n)


def main():
    frames = [  # (check mode, wire bytes, check right)
        (0x00, bytes.fromhex("004F004F1003"), True),
        (0x81, bytes.fromhex("004F00631003"), True),
        (0x01, bytes.fromhex("004F00E0601003"), True),
        (0x00, bytes.fromhex("004F004E1003"), False),
        (0x81, bytes.fromhex("004F00641003"), False),
        (0x01, bytes.fromhex("004F00E0611003"), False),
        (0x00, bytes.fromhex("055202011010441003"), True),
    ]
    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    out += block(1, struct.pack("<HHI", 150, 0, 0))
    for i, (mode, wire, _) in enumerate(frames):
        packet = bytes([0x4B, 0, mode, 0]) + wire
        out += block(6, struct.pack("<IIIII", 0, 0, i, len(packet), len(packet)) + packet)
    open(sys.argv[1], "wb").write(out)
    print(" ".join("1" if ok else "0" for _, _, ok in frames))


if __name__ == "__main__":
    main()
