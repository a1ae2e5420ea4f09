#include "runtime/files/merger.h"

#include <algorithm>
#include <cstring>

#include "runtime/files/io.h"

namespace kova::files {

namespace {

// Entries that agree on their first d bytes, sorted by the rest with
// insertion (for the small groups the radix passes leave).
void InsertionSort(uint8_t* base, size_t n, size_t es, size_t d, uint8_t* tmp) {
  for (size_t i = 1; i < n; ++i) {
    uint8_t* x = base + i * es;
    if (std::memcmp(x - es + d, x + d, es - d) <= 0) continue;
    std::memcpy(tmp, x, es);
    size_t j = i;
    for (; j > 0 && std::memcmp(base + (j - 1) * es + d, tmp + d, es - d) > 0; --j)
      std::memcpy(base + j * es, base + (j - 1) * es, es);
    std::memcpy(base + j * es, tmp, es);
  }
}

// One radix pass on byte d of the n entries at base, in place: each entry
// is swapped into the group of its byte's value (`count` gives the sizes).
void Distribute(uint8_t* base, size_t es, size_t d, uint8_t* tmp, const size_t count[256]) {
  size_t next[256], end[256];
  for (size_t b = 0, at = 0; b < 256; ++b) {
    next[b] = at;
    at += count[b];
    end[b] = at;
  }
  for (size_t b = 0; b < 256; ++b) {
    while (next[b] < end[b]) {
      uint8_t* x = base + next[b] * es;
      const uint8_t v = x[d];
      if (v == b) {
        ++next[b];
        continue;
      }
      uint8_t* y = base + next[v]++ * es;
      std::memcpy(tmp, y, es);
      std::memcpy(y, x, es);
      std::memcpy(x, tmp, es);
    }
  }
}

}  // namespace

// Radix on the leading bytes, most significant first and in place (no
// memory beyond the entries), until the groups are small enough to finish
// by comparison. The entries of one key often share long starts: a byte on
// which a whole group agrees costs one counting pass and no move.
void SortEntries(std::vector<uint8_t>& buf, size_t es) {
  const size_t n = buf.size() / es;
  if (n < 2) return;
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i)
    if (std::memcmp(&buf[(i - 1) * es], &buf[i * es], es) > 0) sorted = false;
  if (sorted) return;
  constexpr size_t kSmall = 24;
  std::vector<uint8_t> tmp(es);
  struct Group {
    size_t first, n, d;
  };
  std::vector<Group> todo{{0, n, 0}};
  while (!todo.empty()) {
    Group g = todo.back();
    todo.pop_back();
    uint8_t* base = buf.data() + g.first * es;
    if (g.n <= kSmall) {
      InsertionSort(base, g.n, es, g.d, tmp.data());
      continue;
    }
    size_t count[256];
    for (; g.d < es; ++g.d) {
      std::fill(count, count + 256, size_t{0});
      for (size_t i = 0; i < g.n; ++i) ++count[base[i * es + g.d]];
      if (*std::max_element(count, count + 256) != g.n) break;
    }
    if (g.d == es) continue;  // all alike
    Distribute(base, es, g.d, tmp.data(), count);
    for (size_t b = 0, at = g.first; b < 256; at += count[b], ++b)
      if (count[b] > 1) todo.push_back({at, count[b], g.d + 1});
  }
}

RunMerger::RunMerger(Io& io, int fd, const std::filesystem::path& path, size_t es,
                     const std::vector<SortedRun>& runs, size_t budget)
    : io_(io), fd_(fd), path_(path), es_(es) {
  const size_t per = std::max<size_t>(es * 64, (budget / (runs.size() + 1)) / es * es);
  for (const SortedRun& r : runs) readers_.push_back({r.off, r.count, std::vector<uint8_t>(per), 0, 0});
}

Status RunMerger::Fill(Reader& r) {
  size_t want = size_t(std::min<uint64_t>(r.buf.size() / es_, r.left)) * es_, got = 0;
  Status s = io_.ReadAt(fd_, r.buf.data(), want, r.off, &got, path_);
  if (!s.ok()) return s;
  if (got != want) return Status(kIo, "cannot read " + Name(path_));
  r.off += want;
  r.left -= want / es_;
  r.pos = 0;
  r.have = want;
  return Status::OK();
}

Status RunMerger::Next(const uint8_t** entry) {
  *entry = nullptr;
  Reader* best = nullptr;
  for (Reader& r : readers_) {
    if (r.pos == r.have && r.left > 0) {
      Status s = Fill(r);
      if (!s.ok()) return s;
    }
    if (r.pos == r.have) continue;
    if (!best || std::memcmp(&r.buf[r.pos], &best->buf[best->pos], es_) < 0) best = &r;
  }
  if (best) {
    *entry = &best->buf[best->pos];
    best->pos += es_;
  }
  return Status::OK();
}

}  // namespace kova::files
