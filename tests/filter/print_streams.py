"""What the filter's tests share: their failure, and readers of what a
print queue sends its printer (the PCL raster of CUPS's rastertohp, the
label stream of its rastertolabel), of PBM planes as `virudozi halftone`
writes them, and of the state of a job asked of cupsd over IPP.
"""
import os
import re
import struct
import urllib.request


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def read_pbm(path):
    """(width, height, rows of packed bits) of a binary PBM."""
    data = open(path, "rb").read()
    m = re.match(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", data)
    if not m:
        raise Failure(f"{path}: not a binary PBM")
    width, height = int(m.group(1)), int(m.group(2))
    row_bytes = (width + 7) // 8
    bits = data[m.end():]
    if len(bits) != row_bytes * height:
        raise Failure(f"{path}: {len(bits)} bytes for {width} x {height}")
    return width, height, [bits[y * row_bytes:(y + 1) * row_bytes] for y in range(height)]


def planes_in(folder):
    """The planes of the page folders page-N under `folder`: page number ->
    ink name -> (width, height, rows)."""
    pages = {}
    for page in os.listdir(folder):
        if page.startswith("page-"):
            pages[int(page[5:])] = {
                name[:-4]: read_pbm(os.path.join(folder, page, name))
                for name in os.listdir(os.path.join(folder, page)) if name.endswith(".pbm")}
    return pages


def unpack_bits(data):
    """TIFF PackBits (PCL compression mode 2): a count n of 0..127 copies
    the next n + 1 bytes, -127..-1 repeats the next byte 1 - n times, -128
    does nothing."""
    out = bytearray()
    i = 0
    while i < len(data):
        n = data[i] - 256 if data[i] > 127 else data[i]
        i += 1
        if n >= 0:
            if i + n + 1 > len(data):
                raise Failure("PackBits literal run past the end of the row")
            out += data[i:i + n + 1]
            i += n + 1
        elif n != -128:
            if i >= len(data):
                raise Failure("PackBits repeat past the end of the row")
            out += data[i:i + 1] * (1 - n)
            i += 1
    return bytes(out)


def pcl_commands(stream):
    """The PCL escape sequences of `stream` as (group, value, command,
    data) tuples, e.g. ('*b', 12, 'W', b'...') for ESC * b 12 W and its
    bytes; a form feed as ('FF', 0, '', b''); two-character escapes as
    ('', 0, 'E', b'')."""
    i = 0
    n = len(stream)
    while i < n:
        byte = stream[i]
        if byte == 0x0C:
            yield ("FF", 0, "", b"")
            i += 1
            continue
        if byte != 0x1B:
            raise Failure(f"byte {byte:#x} outside a command at offset {i}")
        i += 1
        if i < n and 0x30 <= stream[i] <= 0x7E and not 0x21 <= stream[i] <= 0x2F:
            yield ("", 0, chr(stream[i]), b"")
            i += 1
            continue
        if i + 1 >= n:
            raise Failure(f"escape sequence cut short at offset {i}")
        group = chr(stream[i]) + chr(stream[i + 1])
        i += 2
        # Parameters share the group: lower-case letters chain them, an
        # upper-case one ends the sequence.
        while True:
            m = re.compile(rb"([+-]?[0-9]*(?:\.[0-9]*)?)([\x40-\x7e])").match(stream, i)
            if not m:
                raise Failure(f"bad PCL parameter at offset {i}")
            value = float(m.group(1)) if m.group(1) not in (b"", b"+", b"-") else 0
            command = chr(m.group(2)[0]).upper()
            i = m.end()
            data = b""
            if group == "*b" and command in ("V", "W"):
                count = int(value)
                data = stream[i:i + count]
                if len(data) != count:
                    raise Failure(f"raster data cut short at offset {i}")
                i += count
            yield (group, value, command, data)
            if m.group(2)[0] < 0x60:
                break


def decode_pcl(stream):
    """The pages of a PCL raster stream as rastertohp writes it: a list of
    pages, each {'resolution': dpi, 'width': dots, 'planes': [rows of each
    plane]}, rows as bytes of (width + 7) // 8, unsent rows and bytes
    blank. Planes in the order the stream sends them (KCMY with four)."""
    pages = []
    page = None
    planes_per_row = 1
    resolution = 0
    width = 0
    compression = 0
    row = []  # the planes of the row being sent
    y = 0

    def store_row():
        nonlocal row, y
        for plane, bits in enumerate(row):
            rows = page["planes"][plane]
            while len(rows) <= y:
                rows.append(None)
            rows[y] = bits
        row = []
        y += 1

    for group, value, command, data in pcl_commands(stream):
        if group == "*t" and command == "R":
            resolution = int(value)
        elif group == "*r" and command == "U":
            planes_per_row = abs(int(value))
        elif group == "*r" and command == "S":
            width = int(value)
        elif group == "*r" and command == "A":
            page = {"resolution": resolution, "width": width,
                    "planes": [[] for _ in range(planes_per_row)]}
            pages.append(page)
            y = 0
        elif group == "*b" and command == "M":
            compression = int(value)
        elif group == "*b" and command == "Y":
            y += int(value)
        elif group == "*b" and command in ("V", "W"):
            if page is None:
                raise Failure("raster data before the raster starts")
            if compression == 2:
                data = unpack_bits(data)
            elif compression != 0:
                raise Failure(f"compression mode {compression}")
            row.append(data)
            if command == "W":
                if len(row) != planes_per_row:
                    raise Failure(f"a row of {len(row)} planes, {planes_per_row} expected")
                store_row()
    row_bytes = None
    for page in pages:
        row_bytes = (page["width"] + 7) // 8
        for plane in page["planes"]:
            for i, bits in enumerate(plane):
                bits = bits or b""
                if len(bits) > row_bytes:
                    raise Failure(f"a row of {len(bits)} bytes, at most {row_bytes}")
                plane[i] = bits + bytes(row_bytes - len(bits))
    return pages


# The commands of the label stream and the bytes of their arguments.
LABEL_COMMANDS = {"@": 0, "A": 0, "B": 1, "c": 0, "D": 1, "E": 0, "e": 0, "f": 2, "G": 0,
                  "g": 0, "h": 0, "i": 0, "L": 2, "q": 1, "y": 0}


def decode_label(stream):
    """The labels of rastertolabel's stream for the model it was given
    (ESC D n: n bytes a line; SYN and n bytes: a line of dots; ESC f 1 n:
    n blank lines; ESC E: the end of a label): a list of labels, each a
    list of rows of bytes."""
    labels = []
    rows = []
    row_bytes = 0
    i = 0
    n = len(stream)
    while i < n:
        byte = stream[i]
        if byte == 0x16:
            rows.append(stream[i + 1:i + 1 + row_bytes])
            if len(rows[-1]) != row_bytes:
                raise Failure(f"a line cut short at offset {i}")
            i += 1 + row_bytes
            continue
        if byte != 0x1B:
            raise Failure(f"byte {byte:#x} outside a command at offset {i}")
        if i + 1 < n and stream[i + 1] == 0x1B:
            i += 1  # the run of escapes that resynchronises the printer
            continue
        if i + 1 >= n or chr(stream[i + 1]) not in LABEL_COMMANDS:
            raise Failure(f"unknown label command at offset {i}")
        command = chr(stream[i + 1])
        args = stream[i + 2:i + 2 + LABEL_COMMANDS[command]]
        i += 2 + LABEL_COMMANDS[command]
        if command == "D":
            row_bytes = args[0]
        elif command == "f":
            rows.extend([bytes(row_bytes)] * args[1])
        elif command == "E":
            labels.append(rows)
            rows = []
    if rows:
        raise Failure("a label without its end")
    return labels


def ipp_attribute(host, port, job_id, name):
    """The value of job attribute `name` of job `job_id` (an enum or
    integer as an int, else bytes), asked of cupsd with Get-Job-Attributes."""
    def attribute(tag, key, value):
        return struct.pack(">BH", tag, len(key)) + key + struct.pack(">H", len(value)) + value
    uri = f"ipp://{host}:{port}/jobs/{job_id}".encode()
    request = (struct.pack(">BBHI", 2, 0, 0x0009, 1) + b"\x01"
               + attribute(0x47, b"attributes-charset", b"utf-8")
               + attribute(0x48, b"attributes-natural-language", b"en")
               + attribute(0x45, b"job-uri", uri)
               + attribute(0x42, b"requesting-user-name", b"root")
               + attribute(0x44, b"requested-attributes", name.encode()) + b"\x03")
    http = urllib.request.Request(f"http://{host}:{port}/jobs", data=request,
                                  headers={"Content-Type": "application/ipp"})
    with urllib.request.urlopen(http, timeout=10) as answer:
        data = answer.read()
    i = 8
    key = b""
    while i < len(data):
        tag = data[i]
        i += 1
        if tag < 0x10:
            if tag == 0x03:
                break
            continue
        (length,) = struct.unpack_from(">H", data, i)
        i += 2
        key = data[i:i + length] or key
        i += length
        (length,) = struct.unpack_from(">H", data, i)
        i += 2
        value = data[i:i + length]
        i += length
        if key == name.encode():
            return struct.unpack(">i", value)[0] if tag in (0x21, 0x23) else value
    return None


JOB_STATES = {3: "pending", 4: "held", 5: "processing", 6: "stopped", 7: "canceled",
              8: "aborted", 9: "completed"}
