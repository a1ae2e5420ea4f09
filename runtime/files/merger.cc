#include "runtime/files/merger.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/files/io.h"

namespace kova::files {

namespace {

// The order of fixed-size entries by memcmp, as entry indexes; empty when
// they are in order already. The leading 16 bytes are compared as two
// numbers first (they settle nearly every comparison), then the rest.
std::vector<uint32_t> SortOrder(const std::vector<uint8_t>& buf, size_t es) {
  const size_t n = buf.size() / es;
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i)
    if (std::memcmp(&buf[(i - 1) * es], &buf[i * es], es) > 0) sorted = false;
  if (sorted) return {};
  struct Item { uint64_t hi, lo; uint32_t idx; };
  std::vector<Item> items(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = &buf[i * es];
    uint64_t w[2] = {0, 0};
    if (es >= 16) {
      std::memcpy(w, e, 16);
      if constexpr (std::endian::native == std::endian::little) {
        w[0] = __builtin_bswap64(w[0]);
        w[1] = __builtin_bswap64(w[1]);
      }
    } else {
      for (size_t b = 0; b < 16; ++b) w[b / 8] = (w[b / 8] << 8) | (b < es ? e[b] : 0);
    }
    items[i] = {w[0], w[1], uint32_t(i)};
  }
  const uint8_t* base = buf.data();
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    if (es <= 16) return false;
    return std::memcmp(base + size_t(a.idx) * es + 16, base + size_t(b.idx) * es + 16, es - 16) < 0;
  });
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = items[i].idx;
  return order;
}


}  // namespace

void SortEntries(std::vector<uint8_t>& buf, size_t es) {
  std::vector<uint32_t> order = SortOrder(buf, es);
  if (order.empty()) return;
  std::vector<uint8_t> out(buf.size());
  for (size_t i = 0; i < order.size(); ++i) std::memcpy(&out[i * es], &buf[size_t(order[i]) * es], es);
  buf.swap(out);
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
