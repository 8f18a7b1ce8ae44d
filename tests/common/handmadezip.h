// A ZIP archive written byte by byte, for archives no writer would make: each argument after the
// output path is "name=content" (a stored entry), "name=@N" for an entry of one byte whose
// Zip64 sizes claim N bytes, or "name=%N" for one whose uncompressed size alone claims N bytes.
// Run with python3 -c HandmadeZipScript() out.zip args...
#pragma once

inline const char* HandmadeZipScript()
{
    return R"(
import struct, sys, zlib
body, central, count = bytearray(), bytearray(), 0
for arg in sys.argv[2:]:
    name, _, rest = arg.partition('=')
    name = name.encode()
    claim = int(rest[1:]) if rest[:1] in ('@', '%') else None
    data = b'x' if claim is not None else rest.encode()
    crc, at = zlib.crc32(data), len(body)
    if claim is None:
        extra, size, need = b'', len(data), 20
    else:
        packed = claim if rest[0] == '@' else len(data)
        extra, size, need = struct.pack('<HHQQ', 1, 16, claim, packed), 0xFFFFFFFF, 45
    body += struct.pack('<IHHHHHIIIHH', 0x04034b50, need, 0, 0, 0, 0x21, crc, size, size, len(name), len(extra))
    body += name + extra + data
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, need, need, 0, 0, 0, 0x21, crc, size, size,
                           len(name), len(extra), 0, 0, 0, 0, at) + name + extra
    count += 1
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(body), 0)
open(sys.argv[1], 'wb').write(bytes(body + central + end))
)";
}

// A ZIP archive whose entries overlap: "a.bin" (stored) holds the local header and data of
// "b.bin", which the directory lists too; "honest.txt" is whole. Run with python3 -c
// OverlappingZipScript() out.zip.
inline const char* OverlappingZipScript()
{
    return R"(
import os, struct, sys, zlib
def local(name, data):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                       len(name), 0) + name + data
def central(name, data, at):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                       len(data), len(name), 0, 0, 0, 0, 0, at) + name
honest = b'honest entry'
inner = os.urandom(3000)
a = local(b'b.bin', inner)
body = local(b'honest.txt', honest)
at = len(body)
body += local(b'a.bin', a)
cd = central(b'honest.txt', honest, 0) + central(b'a.bin', a, at) + central(b'b.bin', inner, at + 30 + 5)
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 3, 3, len(cd), len(body), 0)
open(sys.argv[1], 'wb').write(body + cd + end)
)";
}
