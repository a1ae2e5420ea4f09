// Internal to the record files: mappings of open files for the POSIX Io
// (read-only views, the key file mapped writable, the writable window at a
// data file's end), and copying out of and into them safely. A mapping is
// only as good as the file under it: another program that cuts the file
// short turns an access to the lost pages into a bus error, which the copy
// catches and reports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova::files {

// A shared read-only mapping of the first `length` bytes of `fd`, null when
// it cannot be made (the caller then reads with calls).
const uint8_t* MapForReading(int fd, uint64_t length);
void UnmapView(const uint8_t* view, uint64_t length);
// Copies n bytes out of a mapping; false when the file no longer holds them.
bool CopyFromMapping(const uint8_t* from, uint8_t* to, size_t n);
// A shared writable mapping of the first `length` bytes of `fd` (which must
// be open for writing), null when it cannot be made.
uint8_t* MapForWriting(int fd, uint64_t length);
// Copies n bytes into a writable mapping; false when the file no longer
// holds them or the system finds no room on the disk for a page (what was
// copied before the fault stays, as after a write cut short).
bool CopyToMapping(uint8_t* to, const uint8_t* from, size_t n);

// A shared writable mapping of bytes [off, off + n) of `fd`: the address of
// byte `off`, null when it cannot be made. UnmapWindowAt lets it go.
uint8_t* MapForAppending(int fd, uint64_t off, uint64_t n);
void UnmapWindowAt(uint8_t* at, uint64_t off, uint64_t n);
// The pages of [at, at + n) of such a mapping faulted in writable ahead of
// the copies (nothing where the system cannot; the bytes stay as they are).
void ReadyForAppending(uint8_t* at, uint64_t n);
// As CopyToMapping, the first byte last (a program ended in the middle
// leaves it as it was); false when the file no longer holds them (what was
// copied is then in doubt).
bool AppendToMapping(uint8_t* to, const uint8_t* from, size_t n);

}  // namespace kova::files
