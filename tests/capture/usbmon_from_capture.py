#!/usr/bin/env python3
"""Writes the HID reports of a kovax capture file as a Linux usbmon capture (pcap, link type
LINKTYPE_USB_LINUX_MMAPPED): each command a SET_REPORT of feature report 6 and its
completion, each reply a GET_REPORT and its completion carrying the report, as a reader
10C4:82CD on bus 3, device 7 would give them. Without the device's descriptors, as a capture
started after the reader was plugged in.

Usage: usbmon_from_capture.py CAPTURE.pcapng OUT.pcap"""
import struct
import sys


def reports(path):
    data = open(path, "rb").read()
    at, order = 0, "<"
    while at + 12 <= len(data):
        kind = struct.unpack_from("<I", data, at)[0]
        if kind == 0x0A0D0D0A:
            order = "<" if struct.unpack_from("<I", data, at + 8)[0] == 0x1A2B3C4D else ">"
        length = struct.unpack_from(order + "I", data, at + 4)[0]
        if kind == 6:
            captured = struct.unpack_from(order + "I", data, at + 20)[0]
            packet = data[at + 28:at + 28 + captured]
            if packet[0] == 0x4B and packet[1] & 0x02:
                yield bool(packet[1] & 0x01), packet[4:]
        at += length


def usbmon(urb, kind, endpoint, setup, status, length, payload):
    flag_setup = 0 if setup else ord("-")
    flag_data = 0 if payload else ord("<")
    header = struct.pack("<QBBBBHbbqiiII8siiII", urb, ord(kind), 2, endpoint, 7, 3,
                         flag_setup, flag_data, 1798230000, 0, status, length, len(payload),
                         setup or bytes(8), 0, 0, 0, 0)
    return header + payload


def main():
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 220)]
    urb = 0xFFFF8880_00001000
    for number, (from_reader, report) in enumerate(reports(sys.argv[1])):
        urb += 0x100
        n = len(report)
        if from_reader:
            setup = struct.pack("<BBHHH", 0xA1, 0x01, 0x0306, 0, n)
            packets = [usbmon(urb, "S", 0x80, setup, -115, n, b""),
                       usbmon(urb, "C", 0x80, None, 0, n, report)]
        else:
            setup = struct.pack("<BBHHH", 0x21, 0x09, 0x0306, 0, n)
            packets = [usbmon(urb, "S", 0x00, setup, -115, n, report),
                       usbmon(urb, "C", 0x00, None, 0, n, b"")]
        for i, p in enumerate(packets):
            out.append(struct.pack("<IIII", 1798230000, number * 1000 + i, len(p), len(p)) + p)
    open(sys.argv[2], "wb").write(b"".join(out))


if __name__ == "__main__":
    main()
