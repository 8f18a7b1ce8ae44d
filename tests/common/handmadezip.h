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
