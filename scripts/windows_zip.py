#!/usr/bin/env python3
"""The Windows release zip, the same bytes from the same files every time.

    windows_zip.py OUTPUT.zip FOLDER FILE...

Each FILE goes into FOLDER/ in the zip under its own name, in the order
given, with a fixed time (1980-01-01, the earliest a zip holds), fixed
permissions and no extra fields, so that nothing of the machine or the
moment the zip was made is in it. A PE executable among the files must
carry no time stamp of its own (the link's --no-insert-timestamp).
"""
import struct
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def pe_time_stamp(data):
    """The TimeDateStamp of a PE file's COFF header."""
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    return struct.unpack_from("<I", data, header + 8)[0]


def main():
    output, folder, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    with zipfile.ZipFile(output, "w") as archive:
        for path in files:
            name = path.rsplit("/", 1)[-1]
            with open(path, "rb") as source:
                data = source.read()
            if name.endswith(".exe") and pe_time_stamp(data) != 0:
                raise SystemExit(f"{path}: the executable carries a time stamp")
            entry = zipfile.ZipInfo(f"{folder}/{name}", date_time=FIXED_TIME)
            entry.create_system = 0  # as Windows tools write them
            entry.external_attr = 0
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data, compresslevel=9)


if __name__ == "__main__":
    main()
