#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/ (run from anywhere)."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "firmware", "images")


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def hex_line(values):
    checksum = (-sum(values)) & 0xFF
    return ":" + "".join("%02X" % v for v in values + [checksum])


def data_line(block, head=()):
    data = list(head) + [(block * 7 + i) & 0xFF for i in range(len(head), 64)]
    return hex_line([64, block >> 8, block & 0xFF, 0] + data)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


HEADER = ("bootloader=3\nbootloader version=0\nclass=26119\nversionH=2\nversionL=6\n"
          "platform=12\nprint=30\ndate=19.11.2021 17:45:36\n")
SMALL_IMAGE = HEADER + data_line(0x128) + "\n" + data_line(0x3DF, (0x66, 0x07, 0x02, 0x06)) + "\n:00000001FF\n"


def hex_record_seeds():
    write("hex_record", "end_of_file", ":00000001FF")
    write("hex_record", "read_identity", ":0100000520DA")
    write("hex_record", "data_line", data_line(0x128))
    write("hex_record", "lower_case", data_line(0x128).lower())
    write("hex_record", "count_65", ":41" + data_line(0x128)[3:])
    write("hex_record", "line_end", ":00000001FF\r\n")
    write("hex_record", "record_bytes", bytes([1, 0, 0, 5, 0x20]))


def fw_file_seeds():
    write("fw_file", "small_image", SMALL_IMAGE)
    write("fw_file", "crlf", SMALL_IMAGE.replace("\n", "\r\n"))
    write("fw_file", "header_only", HEADER)
    write("fw_file", "wrong_order", HEADER.replace("class=26119\nversionH=2", "versionH=2\nclass=26119"))
    write("fw_file", "not_a_number", HEADER.replace("platform=12", "platform=12a"))
    write("fw_file", "latin1_date", HEADER.replace("date=19.11.2021", "date=19.11.2021 \xe9\xfc"))
    write("fw_file", "bootloader_2", HEADER.replace("bootloader=3", "bootloader=2"))


def param_value_seeds():
    write("param_value", "erase", b"mf:\0\0mf:+")
    write("param_value", "upper_case", b"f:\0none\0MF:-\0F:/tmp/image.fw")
    write("param_value", "no_value", b"cc:\0default\0cc:")
    write("param_value", "long_value", b"cp:\0\0cp:" + b"x" * 1200)
    write("param_value", "latin1", b"mf:\0\0\xc4f:+\0mf:\xe9")


# The fuzz logger's control bytes (fuzz_worker.cpp).
RAW, FRAMED, ECHO, SHORT = 0, 1, 2, 3


def framed_frame(*b):
    return bytes([FRAMED] + list(b) + [0] * (7 - len(b)))


def framed_line(addr_type, data):
    return bytes([FRAMED] + list(addr_type) + list(data))


BOOTLOADER_C802 = framed_frame(0x01, 0x00, 0xC8, 0x02, 0x00, 0x00)
APPLICATION = framed_frame(0x01, 0x00, 0x66, 0x07, 0x02, 0x05)
RESTARTED = framed_frame(0x01, 0x00, 0x66, 0x07, 0x02, 0x06)
READ_IDENTITY = framed_line((0x00, 0x00, 0x05), (0x00, 0x0C, 0x00, 0x1E, 0x01, 0x01))
INFO_BLOCK = framed_line((0x00, 0x60, 0x05), [0x07, 0x66] + [0xFF] * 62)
STARTED = framed_line((0x00, 0x00, 0x05), (0x00,))


def programmed_lines(image):
    """Data lines of an image file that the worker sends, vector line included."""
    with open(os.path.join(IMAGES, image), encoding="ascii") as f:
        lines = [l.strip() for l in f if "=" not in l]
    return [l for l in lines if len(l) == 139 and l[7:9] == "00"]


def worker_seeds():
    file_update = BOOTLOADER_C802 + READ_IDENTITY + INFO_BLOCK + STARTED + bytes([ECHO] * 3)
    write("worker", "file_update", bytes([0x02]) + file_update + RESTARTED)
    n = len(programmed_lines("Korvex_V2_06_PF12_PR30_BL3_0.fw"))
    write("worker", "builtin_update_from_application",
          bytes([0x00]) + APPLICATION + BOOTLOADER_C802 + READ_IDENTITY + INFO_BLOCK + STARTED +
          bytes([ECHO] * n) + RESTARTED)
    erase = framed_frame(0x01, 0x01)
    for _ in range(1024):
        erase += bytes([ECHO]) + framed_frame(0x01, 0x80)
    erase += framed_frame(0x01, 0x02)
    write("worker", "file_update_with_erase", bytes([0x03]) + file_update + RESTARTED + erase)
    write("worker", "info_only", bytes([0x22]) + BOOTLOADER_C802 + READ_IDENTITY + INFO_BLOCK)
    write("worker", "error_bit", bytes([0x00]) + framed_frame(0x21))
    write("worker", "read_back_differs", bytes([0x02]) + BOOTLOADER_C802 + READ_IDENTITY + INFO_BLOCK + STARTED +
          framed_line((0x01, 0x28, 0x00), [0] * 64))
    write("worker", "short_replies", bytes([0x00]) + bytes([SHORT | (4 << 2), 1, 2, 3, 4]) * 2 + BOOTLOADER_C802)
    write("worker", "vanishes", bytes([0x02]) + BOOTLOADER_C802 + READ_IDENTITY)
    rnd = random.Random(7)
    write("worker", "noise", bytes(rnd.randrange(256) for _ in range(600)))


hex_record_seeds()
fw_file_seeds()
param_value_seeds()
worker_seeds()
