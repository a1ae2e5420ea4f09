// Rebuilding the keys from the records: every slot is read and checked,
// the entries of each tree sorted (in memory, or in runs spilled to a work
// file and merged), the trees built bottom up into a new key file, which
// then replaces the old.
#include "runtime/files/recfile.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "runtime/files/file_state.h"

namespace kova {

using namespace files;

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

// Sorts the entries in place.
void SortEntries(std::vector<uint8_t>& buf, size_t es) {
  std::vector<uint32_t> order = SortOrder(buf, es);
  if (order.empty()) return;
  std::vector<uint8_t> out(buf.size());
  for (size_t i = 0; i < order.size(); ++i) std::memcpy(&out[i * es], &buf[size_t(order[i]) * es], es);
  buf.swap(out);
}

}  // namespace

Status DataFile::RebuildKeys(const OpenOptions& opts) {
  if (!impl_) {
    auto nf = std::make_unique<FileState>(decl_);
    nf->final_paths = nf->paths = FileNames(decl_, dir_);
    Status s = OpenState(*nf, opts);
    if (!s.ok() && s.code() != kRebuildKeys) return Remember(s);
    impl_ = std::move(nf);
  }
  FileState& f = *impl_;
  if (f.opts.read_only) return Remember(Status(kNotOpen, std::string(decl_.file_name) + " is open for reading only"));
  FileState::Lock lock(&f, true);
  Status s;
  if (!f.held && !(s = f.Recover()).ok()) return Remember(s);
  f.trees.reset();
  f.pager.reset();
  const std::string name = Name(f.paths.data);
  const size_t rs = decl_.record_size, ss = f.slot_size(), ms = f.memo_size();
  const uint64_t start = f.hdr.SlotsStart();
  uint64_t size = FileSize(f.data_fd);
  const uint64_t n = size > start ? (size - start) / ss : 0;
  // A partial slot at the end is an addition that never completed.
  if (size != start + n * ss && !(s = Truncate(f.data_fd, start + n * ss, "cannot cut", f.paths.data)).ok())
    return Remember(s);
  if (n >= std::numeric_limits<uint32_t>::max()) return Remember(Status(kDamaged, name + " is too large"));
  if (decl_.memo && FileSize(f.memo_fd) > f.memo_off(n) &&
      !(s = Truncate(f.memo_fd, f.memo_off(n), "cannot cut", f.paths.memo)).ok())
    return Remember(s);
  if (f.crypt && FileSize(f.check_fd) > f.tag_off(n) &&
      !(s = Truncate(f.check_fd, f.tag_off(n), "cannot cut", f.paths.tags)).ok())
    return Remember(s);

  // Entries go to memory when all of them fit the budget; otherwise each
  // tree is collected in its own pass, in sorted runs spilled to a work
  // file, then merged.
  const size_t budget = std::max<size_t>(f.opts.cache_bytes, size_t{256} << 10);
  size_t per_record = 0;
  for (uint16_t es : f.entry_sizes) per_record += es;
  const bool in_memory = n * per_record <= budget;
  std::vector<std::vector<uint8_t>> bufs(f.tree_count);
  std::vector<uint8_t> fresh_tags;
  if (f.crypt && f.tags_lost) fresh_tags.assign(f.tag_off(n), 0);
  uint64_t live = 0, damaged = 0, dups = 0;
  const size_t chunk_slots = std::max<size_t>(1, (size_t{4} << 20) / ss);
  std::vector<uint8_t> chunk(chunk_slots * ss), rec(rs), mimg(kFrameSize + ms), frame, mframe;
  std::vector<std::vector<uint8_t>> e;
  std::vector<char> in;
  // Work file of sorted runs (external passes only).
  const auto work = WithSuffix(f.paths.keys, ".sort");
  int wfd = -1;
  struct Run { uint64_t off, count; };
  std::vector<Run> runs;
  uint64_t work_end = 0;
  struct WorkCloser {
    int& fd;
    const std::filesystem::path& p;
    ~WorkCloser() {
      if (fd >= 0) { CloseFd(fd); Remove(p); }
    }
  } work_closer{wfd, work};
  auto spill = [&](int t) -> Status {
    const size_t es = f.entry_sizes[t];
    if (bufs[t].empty()) return Status::OK();
    SortEntries(bufs[t], es);
    if (wfd < 0) {
      Status o = OpenFd(work, OpenMode::kCreatePrivate, &wfd);
      if (!o.ok()) return o;
    }
    Status w = WriteAll(wfd, bufs[t].data(), bufs[t].size(), work_end, work);
    runs.push_back({work_end, bufs[t].size() / es});
    work_end += bufs[t].size();
    bufs[t].clear();
    return w;
  };
  auto add = [&](int t, const uint8_t* entry) -> Status {
    bufs[t].insert(bufs[t].end(), entry, entry + f.entry_sizes[t]);
    if (!in_memory && bufs[t].size() >= budget) return spill(t);
    return Status::OK();
  };
  // One pass over every slot; `only` is the tree collected, -1 for all.
  auto pass = [&](int only) -> Status {
    Status p;
    live = damaged = 0;
    size_t got = 0;
    for (uint64_t first = 0; first < n; first += chunk_slots) {
      const size_t count = size_t(std::min<uint64_t>(chunk_slots, n - first));
      if (!(p = ReadAt(f.data_fd, chunk.data(), count * ss, f.slot_off(first), &got, f.paths.data)).ok()) return p;
      if (got != count * ss) return Status(kIo, "cannot read " + name);
      for (size_t i = 0; i < count; ++i) {
        const uint32_t slot = uint32_t(first + i);
        const uint8_t* img = &chunk[i * ss];
        auto st = f.Classify(slot, img, rs);
        if (st == FileState::kFree) {
          if (decl_.has(kFileReclaim) && (only < 0 || only == f.free_tree)) {
            uint8_t fe[4];
            PutBE32(fe, slot);
            if (!(p = add(f.free_tree, fe)).ok()) return p;
          }
          continue;
        }
        bool ok = st == FileState::kLive;
        if (ok && decl_.memo) {
          if (!(p = ReadAt(f.memo_fd, mimg.data(), mimg.size(), f.memo_off(slot), &got, f.paths.memo)).ok()) return p;
          ok = got == mimg.size() && mimg[0] == kSlotLive &&
               (f.crypt ? std::memcmp(mimg.data() + 1, img + 1, 4) == 0
                        : Get32(mimg.data() + 1) == FileState::FrameCrc(slot, kSlotLive, mimg.data() + kFrameSize, ms));
        }
        if (ok && f.crypt) {
          // Enciphered: the record and memo must match their check.
          frame.assign(img, img + ss);
          if (decl_.memo) mframe = mimg;
          uint8_t tag[8], entry[kTagSize];
          f.RecordTag(slot, frame, mframe, tag);
          if (f.tags_lost) {
            // Nothing to check against: the checks are made anew.
            uint8_t* t = &fresh_tags[f.tag_off(slot)];
            std::memcpy(t, img + 1, 4);
            std::memcpy(t + 4, tag, 8);
          } else {
            if (!(p = ReadAt(f.check_fd, entry, kTagSize, f.tag_off(slot), &got, f.paths.tags)).ok()) return p;
            ok = got == kTagSize && std::memcmp(entry, img + 1, 4) == 0 && CRYPTO_memcmp(entry + 4, tag, 8) == 0;
          }
        }
        if (!ok) {
          ++damaged;
          continue;
        }
        ++live;
        std::memcpy(rec.data(), img + kFrameSize, rs);
        if (f.crypt && !(p = Cipher(f.secrets, Domain::kRecord, slot, Get32(img + 1), rec.data(), rs)).ok()) return p;
        if (only >= int(f.plans.size())) continue;
        f.Entries(rec, slot, e, in);
        for (size_t k = 0; k < f.plans.size(); ++k)
          if (in[k] && (only < 0 || only == int(k)) && !(p = add(int(k), e[k].data())).ok()) return p;
      }
    }
    return p;
  };
  if (in_memory) {
    for (int t = 0; t < f.tree_count; ++t) bufs[t].reserve(size_t(n) * f.entry_sizes[t]);
    if (!(s = pass(-1)).ok()) return Remember(s);
  }
  uint64_t counted_live = 0, counted_damaged = 0;
  // Build every tree into a new key file, then put it in place.
  const auto tmp = WithSuffix(f.paths.keys, ".new");
  int new_keys_fd = -1;
  if (!(s = OpenFd(tmp, OpenMode::kCreate, &new_keys_fd)).ok()) return Remember(s);
  CloseFd(f.key_fd);
  f.key_fd = new_keys_fd;
  f.MakePager(true);
  std::vector<uint8_t> out;
  uint32_t out_first = 1;
  auto flush_out = [&]() -> Status {
    Status w = WriteAll(new_keys_fd, out.data(), out.size(), uint64_t(out_first) * kPageSize, tmp);
    out_first += uint32_t(out.size() / kPageSize);
    out.clear();
    return w;
  };
  auto emit = [&](uint32_t pno, const uint8_t* plain) -> Status {
    if (pno != out_first + out.size() / kPageSize) return Status(kIo, "pages out of order");
    size_t at = out.size();
    out.resize(at + kPageSize);
    Status w = f.pager->Seal(pno, plain, &out[at]);
    if (w.ok() && out.size() >= 256 * kPageSize) w = flush_out();
    return w;
  };
  uint32_t next_page = 1;
  f.roots.assign(f.tree_count, 0);
  for (int t = 0; t < f.tree_count && s.ok(); ++t) {
    const size_t es = f.entry_sizes[t];
    runs.clear();
    work_end = 0;
    if (!in_memory) {
      if (!(s = pass(t)).ok()) break;
      if (!runs.empty() && !(s = spill(t)).ok()) break;
    }
    if (t == 0 || in_memory) {
      counted_live = live;
      counted_damaged = damaged;
    }
    // The sorted stream: the buffer alone, or the merge of the runs.
    Trees::EntrySource source;
    size_t at = 0;
    struct Reader { uint64_t off, left; std::vector<uint8_t> buf; size_t pos = 0, have = 0; };
    std::vector<Reader> readers;
    if (runs.empty()) {
      // In memory. (Sorting into a copy costs one tree's entries more memory
      // but reads them in order afterwards, which is faster than following
      // the order through the unsorted entries.)
      SortEntries(bufs[t], es);
      source = [&](const uint8_t** entry) -> Status {
        *entry = at < bufs[t].size() ? &bufs[t][at] : nullptr;
        at += es;
        return Status::OK();
      };
    } else {
      std::vector<uint8_t>().swap(bufs[t]);
      const size_t per = std::max<size_t>(es * 64, (budget / (runs.size() + 1)) / es * es);
      for (const Run& r : runs) readers.push_back({r.off, r.count, std::vector<uint8_t>(per), 0, 0});
      source = [&](const uint8_t** entry) -> Status {
        *entry = nullptr;
        int best = -1;
        for (size_t i = 0; i < readers.size(); ++i) {
          Reader& rd = readers[i];
          if (rd.pos == rd.have && rd.left > 0) {
            size_t want = size_t(std::min<uint64_t>(rd.buf.size() / es, rd.left)) * es, got = 0;
            Status r = ReadAt(wfd, rd.buf.data(), want, rd.off, &got, work);
            if (!r.ok()) return r;
            if (got != want) return Status(kIo, "cannot read " + Name(work));
            rd.off += want;
            rd.left -= want / es;
            rd.pos = 0;
            rd.have = want;
          }
          if (rd.pos == rd.have) continue;
          if (best < 0 || std::memcmp(&rd.buf[rd.pos], &readers[best].buf[readers[best].pos], es) < 0)
            best = int(i);
        }
        if (best >= 0) {
          *entry = &readers[best].buf[readers[best].pos];
          readers[best].pos += es;
        }
        return Status::OK();
      };
    }
    // Two records with one value in a unique key: the later one is left out.
    std::vector<uint8_t> last;
    const bool unique = t < int(f.plans.size()) && f.plans[t].unique;
    const size_t len = unique ? f.plans[t].length : 0;
    Trees::EntrySource deduped = [&](const uint8_t** entry) -> Status {
      for (;;) {
        Status r = source(entry);
        if (!r.ok() || !*entry || !unique) return r;
        if (!last.empty() && std::memcmp(last.data(), *entry, len) == 0) {
          ++dups;
          continue;
        }
        last.assign(*entry, *entry + es);
        return r;
      }
    };
    s = Trees::Build(es, deduped, &next_page, &f.roots[t], emit);
    std::vector<uint8_t>().swap(bufs[t]);
  }
  live = counted_live;
  damaged = counted_damaged;
  if (s.ok() && f.crypt && f.tags_lost) {
    // The new check file goes in place before the keys that rely on it.
    std::memcpy(fresh_tags.data(), kTagMagic, 8);
    Put16(&fresh_tags[8], kFormatVersion);
    Put64(&fresh_tags[16], f.hdr.file_id);
    Put32(&fresh_tags[28], Crc32c(0, fresh_tags.data(), 28));
    const auto ttmp = WithSuffix(f.paths.tags, ".new");
    int nfd = -1;
    s = OpenFd(ttmp, OpenMode::kCreate, &nfd);
    if (s.ok()) s = WriteAll(nfd, fresh_tags.data(), fresh_tags.size(), 0, ttmp);
    if (s.ok()) s = Sync(nfd, ttmp);
    if (s.ok()) s = Rename(ttmp, f.paths.tags);
    if (s.ok()) {
      CloseFd(f.check_fd);
      f.check_fd = nfd;
      f.tags_lost = false;
    } else if (nfd >= 0) {
      CloseFd(nfd);
      Remove(ttmp);
    }
  }
  if (s.ok()) s = flush_out();
  if (s.ok()) {
    f.pager->set_page_count(next_page);
    f.slot_count = n;
    f.live_count = live;
    ++f.generation;
    s = f.WriteMeta(f.opts.batch || f.creating ? kKeysUnclean : kKeysClean);
  }
  if (s.ok()) s = Sync(new_keys_fd, tmp);
  if (s.ok()) s = Rename(tmp, f.paths.keys);
  if (!s.ok()) {
    Remove(tmp);
    f.state = FileState::kNeedRebuild;
    return Remember(s);
  }
  SyncDir(f.paths.keys);
  f.MakePager(f.opts.batch || f.creating);
  f.pager->set_page_count(next_page);
  f.state = FileState::kOpen;
  f.broken = false;
  ++f.tree_version;
  f.current = -1;
  if (f.opts.batch || f.opts.exclusive) f.held = true;
  if (damaged || dups)
    return Remember(Status(kDamaged, name + ": keys rebuilt; " + std::to_string(damaged) +
                                         " damaged record(s) and " + std::to_string(dups) +
                                         " duplicate(s) of unique keys left out"));
  return Remember(Status::OK());
}

}  // namespace kova
