#!/usr/bin/env python3
"""Writes a test zip from a JSON list of entries, names kept exactly as given.

    make_zip.py OUT.zip '[{"name": "a.exe", "data": "text"}, ...]'

An entry has "data" (text), or "zeros" (that many zero bytes, streamed), or "link" (a
symbolic link to that target); "shrink": N then records N as its size although it inflates
to more.
"""

import json
import stat
import struct
import sys
import zipfile


def main():
    out, entries = sys.argv[1], json.loads(sys.argv[2])
    shrink = {}
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            info = zipfile.ZipInfo(e["name"], (2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            if "link" in e:
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(info, e["link"])
            elif "zeros" in e:
                n = int(e["zeros"])
                with z.open(info, "w", force_zip64=True) as f:
                    block = bytes(1 << 20)
                    while n > 0:
                        k = min(n, len(block))
                        f.write(block[:k])
                        n -= k
            else:
                info.external_attr = 0o755 << 16
                z.writestr(info, e["data"])
            if "shrink" in e:
                shrink[e["name"]] = int(e["shrink"])
    if shrink:
        data = bytearray(open(out, "rb").read())
        with zipfile.ZipFile(out) as z:
            for i in z.infolist():
                if i.filename in shrink:
                    n = shrink[i.filename]
                    struct.pack_into("<I", data, i.header_offset + 22, n)
                    cd = data.find(b"PK\x01\x02")
                    while cd >= 0:
                        name_len = struct.unpack_from("<H", data, cd + 28)[0]
                        if data[cd + 46:cd + 46 + name_len] == i.filename.encode():
                            struct.pack_into("<I", data, cd + 24, n)
                            break
                        cd = data.find(b"PK\x01\x02", cd + 4)
        open(out, "wb").write(data)


if __name__ == "__main__":
    main()
