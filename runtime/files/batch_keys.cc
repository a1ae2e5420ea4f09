// Batch mode and create: an addition's key entries are held back and put
// into their trees together, sorted, so that each leaf is visited once for
// all its new entries instead of a random leaf for every entry. A unique
// key's value is still checked at each addition, against its tree and
// against the values held back (kept in a table by value), so that a
// duplicate is refused by the addition that brings it. The held entries go
// into the trees at close, before anything reads or changes a tree that has
// some, and whenever they reach half the budget; they are sorted in runs
// that fit the processor's cache and merged, and a tree still empty is
// built whole as a rebuild builds it. A file loaded from empty also keeps,
// per unique key, a filter of the values held back for its tree since (a
// sixteenth of the budget): a value the filter has not seen needs no
// search of the tree. The page cache has the rest of the budget meanwhile,
// so that together they stay within it.
// Where the Io may be called from two threads and every unique key has its
// filter (a file loaded from empty), the held entries go into their trees
// on a worker thread while the additions go on into the other half of
// their buffers (the two halves share the held entries' part of the
// budget). The unique values are still checked on the caller's thread: a
// value its filter may have seen and that is not held waits for the unique
// keys in flight to be in their trees (the worker puts them in first), then
// searches. Each key goes in on a thread of its own; the page cache takes
// the threads' calls one at a time meanwhile (each tree changed by one
// thread). Any other use of the trees waits for the worker first, and a
// failure of its work is the next operation's, which finds the file
// broken.
// Nothing of this is on disk: the key file is marked unclean from a batch
// open to its close.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <cstring>
#include <optional>
#include <thread>

#include "runtime/files/file_state.h"
#include "runtime/files/merger.h"

namespace kova::files {

namespace {

// The memory the held entries may take, their tables of unique values
// included.
size_t HeldBackLimit(const OpenOptions& o) { return std::max<size_t>(o.cache_bytes / 2, size_t{128} << 10); }

// A tree empty at a flush of at least this many bytes of entries is built
// whole; fewer go in one by one (a built tree leaves its empty root unused).
constexpr size_t kBuildFrom = 4 * kPageSize;

// Held entries are sorted in runs of a sixteenth of their limit, at most
// 256 KiB (each within the processor's cache), then merged into their tree
// in pieces of 64 KiB.
size_t RunBytes(const OpenOptions& o) { return std::clamp<size_t>(HeldBackLimit(o) / 16, 4096, size_t{256} << 10); }
constexpr size_t kPieceBytes = size_t{64} << 10;
constexpr size_t kThreadsShare = size_t{2} << 20;

// A table slot per held unique entry and as many again empty, so probes stay short.
constexpr size_t kTableSlotsPerEntry = 2;

uint64_t HashValue(const uint8_t* v, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, v + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  std::memcpy(&w, v + i, n - i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// A table slot: the entry's number + 1 (0: empty) below eight bits of the
// value's hash.
constexpr uint32_t kSlotEntry = (uint32_t{1} << 24) - 1;
uint32_t SlotTag(uint64_t h) { return uint32_t(h >> 8 & 0xFF) << 24; }
size_t SlotOf(uint64_t h, size_t slots) { return size_t(((h >> 32) * slots) >> 32); }  // fewer than 2^32 slots

// Four bits of a filter word, from the value's hash.
uint64_t FilterBits(uint64_t h) {
  return uint64_t{1} << ((h >> 40) & 63) | uint64_t{1} << ((h >> 46) & 63) | uint64_t{1} << ((h >> 52) & 63) |
         uint64_t{1} << ((h >> 58) & 63);
}

// A unique key's filter takes a share of a sixteenth of the budget.
size_t FilterWords(const OpenOptions& o, size_t uniques) {
  return std::bit_floor(std::max<size_t>(o.cache_bytes / 16 / 8 / std::max<size_t>(uniques, 1), 1024));
}

constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

// Allocations of a large page or more start at one, and their whole large
// pages are asked to be kept as such (a hint; the tail goes in small pages,
// so that nothing past the allocation is made resident).
void* AllocateLargePages(size_t bytes) {
  if (bytes < kLargePage) return ::operator new(bytes);
  void* p = std::aligned_alloc(kLargePage, (bytes + kLargePage - 1) / kLargePage * kLargePage);
  if (!p) throw std::bad_alloc();
  ::madvise(p, bytes / kLargePage * kLargePage, MADV_HUGEPAGE);
  return p;
}

void FreeLargePages(void* p, size_t bytes) {
  if (bytes < kLargePage) return ::operator delete(p);
  std::free(p);
}

// While additions are held back, the held entries and their tables, the
// filters (a sixteenth) and the merge's working memory (a thirty-second)
// come out of the budget: the page cache has what is left.
size_t FileState::HoldingCacheBytes() const {
  const size_t taken = HeldBackLimit(opts) + opts.cache_bytes / 16 + opts.cache_bytes / 32;
  return opts.cache_bytes > taken ? opts.cache_bytes - taken : 0;
}

// Each tree's share of the limit, reserved at the first held entry so that
// none grows by copying; a unique key's table takes its share as well. A
// unique key whose tree is empty then gets a filter of the values entered
// from now on.
void FileState::ReserveHeldBack() {
  pending.resize(size_t(tree_count));
  held_values.resize(size_t(tree_count));
  entered_filter.assign(plans.size(), {});
  const size_t uniques = size_t(std::count_if(plans.begin(), plans.end(), [](const KeyPlan& p) { return p.unique; }));
  bool filtered = true;
  for (size_t k = 0; k < plans.size(); ++k) {
    TreePos pos;
    if (!plans[k].unique) continue;
    if (trees->First(int(k), &pos).ok() && !pos.valid) entered_filter[k].assign(FilterWords(opts, uniques), 0);
    else filtered = false;
  }
  key_threads = io->Concurrent() && filtered;
  pager->SetThreaded(key_threads);
  // Per record: its entries and table slots, and where a worker takes the
  // keys, the entries again for the half in flight.
  size_t per_record = 0, flight_per_record = 0;
  for (const KeyPlan& p : plans) {
    per_record += p.EntrySize() + (p.unique ? kTableSlotsPerEntry * 4 : 0);
    if (key_threads) flight_per_record += p.EntrySize();
  }
  // The worker's threads (their stacks, pieces and allocations) take a
  // part of the share as well.
  const size_t share = HeldBackLimit(opts) - (key_threads ? std::min(kThreadsShare, HeldBackLimit(opts) / 8) : 0);
  const size_t records = std::min<size_t>(share / (per_record + flight_per_record) + 1, kSlotEntry - 1);
  held_records = records;
  const size_t in_flight = records * flight_per_record;
  held_limit = share > in_flight ? share - in_flight : 1;
  flight.assign(key_threads ? plans.size() : 0, {});
  for (size_t k = 0; k < plans.size(); ++k) {
    pending[k].reserve(records * entry_sizes[k]);
    if (plans[k].unique) held_values[k].assign(records * kTableSlotsPerEntry, 0);
    if (key_threads) flight[k].reserve(records * entry_sizes[k]);
  }
}

// The filter says for certain when a value was never entered.
bool FileState::NeverEntered(size_t k, uint64_t h) const {
  if (entered_filter.empty() || entered_filter[k].empty()) return false;
  const LargeVector<uint64_t>& words = entered_filter[k];
  const uint64_t bits = FilterBits(h);
  return (words[h & (words.size() - 1)] & bits) != bits;
}

void FileState::ForgetFilters() { entered_filter.clear(); }

// An addition's unique values hashed once, and the table slot and filter
// word each will look at asked for ahead, so that the keys' cache misses
// overlap instead of following one another.
void FileState::PrepareHeld(const KeyEntries& mine) {
  if (pending.empty()) ReserveHeldBack();
  add_hash.resize(plans.size());
  for (size_t k = 0; k < plans.size(); ++k) {
    if (!plans[k].unique || !mine.in[k]) continue;
    const uint64_t h = add_hash[k] = HashValue(mine.value[k].data(), plans[k].length);
    __builtin_prefetch(&held_values[k][SlotOf(h, held_values[k].size())]);
    if (!entered_filter.empty() && !entered_filter[k].empty())
      __builtin_prefetch(&entered_filter[k][h & (entered_filter[k].size() - 1)]);
  }
}

// The table slot of `value` (hash h) in key k's table: where it is held,
// else the empty slot where it would go. A slot keeps eight bits of the
// hash above the entry's number, so that most slots of other values are
// passed without reading their entries.
uint32_t* FileState::HeldSlot(size_t k, const uint8_t* value, uint64_t h) {
  LargeVector<uint32_t>& table = held_values[k];
  const size_t len = plans[k].length, es = entry_sizes[k];
  const uint32_t tag = SlotTag(h);
  for (size_t i = SlotOf(h, table.size());; i = i + 1 == table.size() ? 0 : i + 1) {
    const uint32_t at = table[i];
    if (at == 0) return &table[i];
    if ((at & ~kSlotEntry) == tag && std::memcmp(pending[k].data() + size_t((at & kSlotEntry) - 1) * es, value, len) == 0)
      return &table[i];
  }
}

// After PrepareHeld for this addition.
Status FileState::TakenByAdd(size_t k, const uint8_t* entry, bool* taken) {
  *taken = false;
  const uint64_t h = add_hash[k];
  if (!held_values[k].empty() && !pending[k].empty() && *HeldSlot(k, entry, h) != 0) {
    *taken = true;
    return Status::OK();
  }
  if (NeverEntered(k, h)) return Status::OK();
  // Values in flight are searched once they are in their tree.
  if (uniques_in_flight.load(std::memory_order_acquire)) {
    uniques_in_flight.wait(true, std::memory_order_acquire);
    if (flight_failed.load(std::memory_order_acquire)) return Settle();
  }
  const size_t len = plans[k].length;
  std::vector<uint8_t>& probe = add_probe;
  probe.assign(entry, entry + entry_sizes[k]);
  std::memset(probe.data() + len, 0, 4);
  TreePos pos;
  Status s = trees->Seek(int(k), probe.data(), &pos);
  if (s.ok() && pos.valid && (s = trees->Read(int(k), pos, probe.data())).ok())
    *taken = std::memcmp(probe.data(), entry, len) == 0;
  return s;
}

Status FileState::HoldBack(int t, const uint8_t* entry) {
  if (pending.empty()) ReserveHeldBack();
  const size_t k = size_t(t), es = entry_sizes[k];
  std::vector<uint8_t>& entries = pending[k];
  if (k < plans.size() && plans[k].unique) {
    const uint64_t h = add_hash[k];  // this addition's, from PrepareHeld
    *HeldSlot(k, entry, h) = SlotTag(h) | uint32_t(entries.size() / es + 1);
    pending_bytes += kTableSlotsPerEntry * 4;
    // Its filter word was asked for by PrepareHeld.
    if (!entered_filter.empty() && !entered_filter[k].empty())
      entered_filter[k][h & (entered_filter[k].size() - 1)] |= FilterBits(h);
  }
  entries.insert(entries.end(), entry, entry + es);
  pending_bytes += es;
  ++held_entered;
  // A tree at its share (records without some keys' entries leave the
  // others more) goes in as well: its buffer and table never outgrow it.
  const bool full = pending_bytes >= held_limit || entries.size() >= held_records * es;
  if (!full) return Status::OK();
  return KeysOnWorker() ? PassHeldBack() : EnterHeldBack();
}

// Whether the held entries may go in on the worker now (a change in batch
// mode drops the filters: every addition then searches its unique trees,
// and the entries go in on the caller's thread again).
bool FileState::KeysOnWorker() const {
  if (!key_threads) return false;
  for (size_t k = 0; k < plans.size(); ++k)
    if (plans[k].unique && (entered_filter.empty() || entered_filter[k].empty())) return false;
  return true;
}

// The held entries handed to the worker, once it has done with those
// before them. Codes as HoldBack.
Status FileState::PassHeldBack() {
  // While the flight before is still on its way in, this thread sorts the
  // new one's runs (the worker then finds them in order).
  if (key_worker.Busy())
    for (size_t k = 0; k < plans.size(); ++k)
      SortInRuns(pending[k].data(), pending[k].size() / entry_sizes[k], entry_sizes[k], RunBytes(opts));
  Status s = Settle();
  if (!s.ok()) return s;
  ++tree_version;
  bool uniques = false;
  for (size_t k = 0; k < plans.size(); ++k) {
    flight[k].swap(pending[k]);
    uniques = uniques || (plans[k].unique && !flight[k].empty());
  }
  uniques_in_flight.store(uniques, std::memory_order_release);
  key_worker.Start([this] { EnterFlight(); });
  ClearHeldBack();
  return s;
}

// On the worker: the entries in flight into their trees, each key's on a
// thread of its own (sorted, then merged in through a view of the trees of
// its own); the unique keys' threads tell the additions' checks, which
// wait for them, when they are done.
void FileState::EnterFlight() {
  std::vector<size_t> keys;
  for (size_t k = 0; k < flight.size(); ++k)
    if (!flight[k].empty()) keys.push_back(k);
  std::atomic<size_t> uniques_left{size_t(std::count_if(keys.begin(), keys.end(), [this](size_t k) { return plans[k].unique; }))};
  std::vector<Status> done(keys.size());
  flight_pieces.resize(keys.size());
  auto enter = [&](size_t i) {
    const size_t k = keys[i];
    Trees mine(*pager, roots, entry_sizes);
    RunsInMemory runs(flight[k].data(), flight[k].size() / entry_sizes[k], entry_sizes[k], RunBytes(opts));
    done[i] = MergeHeld(k, flight[k], runs, flight_pieces[i], mine);
    if (plans[k].unique && uniques_left.fetch_sub(1) == 1) UniquesEntered();
  };
  ShareOut(keys.size(), keys.size(), enter);  // all at once where the threads can be had
  Status s;
  for (const Status& d : done)
    if (s.ok() && !d.ok()) s = d;
  for (std::vector<uint8_t>& entries : flight) entries.clear();
  if (!s.ok()) {
    flight_status = s;
    flight_failed.store(true, std::memory_order_release);
  }
  UniquesEntered();
}

void FileState::UniquesEntered() {
  if (!uniques_in_flight.load(std::memory_order_relaxed)) return;
  uniques_in_flight.store(false, std::memory_order_release);
  uniques_in_flight.notify_all();
}

// Waits for the worker; its failure breaks the file and is returned here.
Status FileState::Settle() {
  if (!key_threads) return Status::OK();
  key_worker.Wait();
  if (!flight_failed.load(std::memory_order_acquire)) return Status::OK();
  flight_failed.store(false, std::memory_order_relaxed);
  Status s = flight_status;
  flight_status = Status::OK();
  return Break(s);
}

Status FileState::EnterHeldBackNow(int t) {
  Status s = Settle();
  if (!s.ok()) return s;
  if (pending_bytes == 0 || (t >= 0 && (size_t(t) >= pending.size() || pending[size_t(t)].empty())))
    return Status::OK();
  // Where a worker can take the keys with duplicates, it does beside this thread.
  if (KeysOnWorker()) return (s = PassHeldBack()).ok() ? Settle() : s;  // the keys sorted side by side
  ++tree_version;
  for (size_t k = 0; k < pending.size() && s.ok(); ++k)
    if (!pending[k].empty()) s = EnterTree(k, pending[k], merge_piece, *trees);
  ClearHeldBack();
  return s.ok() ? s : Break(s);
}

void FileState::ClearHeldBack() {
  for (std::vector<uint8_t>& entries : pending) entries.clear();
  for (LargeVector<uint32_t>& table : held_values) std::fill(table.begin(), table.end(), 0);
  pending_bytes = 0;
}

// Tree k's held entries, sorted and put in through `view`; `piece` is the
// caller's buffer for the merge.
Status FileState::EnterTree(size_t k, std::vector<uint8_t>& entries, std::vector<uint8_t>& piece, Trees& view) {
  RunsInMemory runs(entries.data(), entries.size() / entry_sizes[k], entry_sizes[k], RunBytes(opts));
  return MergeHeld(k, entries, runs, piece, view);
}

// Sorted entries into tree k: built whole when the tree is empty and
// they are many, else put in a piece at a time.
Status FileState::MergeHeld(size_t k, std::vector<uint8_t>& entries, RunsInMemory& runs, std::vector<uint8_t>& piece,
                            Trees& view) {
  bool empty = false;
  Status s;
  if (entries.size() >= kBuildFrom && !(s = TreeEmpty(k, &empty)).ok()) return s;
  return empty ? BuildHeldBack(k, runs) : InsertHeldBack(k, entries, runs, piece, view);
}

// Whether tree k holds nothing: its root an empty leaf. kRebuildKeys, kIo.
Status FileState::TreeEmpty(size_t k, bool* empty) {
  Page* root = nullptr;
  Status s = pager->Fetch(roots[k], &root);
  if (!s.ok()) return s;
  *empty = root->type() != kPageInner && root->count() == 0;
  pager->Unpin(root);
  return s;
}

// Tree k, empty, built from its held entries (sorted) as a rebuild builds
// a tree: leaves packed full left to right, then the pages above them, all
// new pages at the end of the file, taken through the cache (held for it
// throughout). The empty leaf that was its root is left unused.
Status FileState::BuildHeldBack(size_t k, RunsInMemory& runs) {
  Trees::EntrySource next = [&](const uint8_t** entry) {
    *entry = runs.Next();
    return Status::OK();
  };
  auto emit = [this](uint32_t pno, const uint8_t* plain) {
    Page* p = nullptr;
    Status s = pager->Allocate(&p);
    if (!s.ok()) return s;
    if (p->pno == pno) std::memcpy(p->data, plain, kPageSize);
    pager->Unpin(p);
    return p->pno == pno ? s : Status(kIo, "key pages built out of order");
  };
  // The cache kept for this tree meanwhile: its pages follow one another.
  std::unique_lock<std::recursive_mutex> held = pager->Hold();
  uint32_t next_page = pager->page_count();
  return Trees::Build(entry_sizes[k], next, &next_page, &roots[k], emit);
}

// Tree k's held entries put in, in order: a piece at a time as the runs
// give them (the leaf of each run of entries that fall into one found once).
Status FileState::InsertHeldBack(size_t k, std::vector<uint8_t>& entries, RunsInMemory& runs,
                                 std::vector<uint8_t>& piece, Trees& view) {
  const size_t es = entry_sizes[k];
  if (runs.runs() == 1) return view.InsertSorted(int(k), entries.data(), entries.size() / es);  // sorted where they lie
  piece.resize(kPieceBytes / es * es);
  Status s;
  for (bool more = true; more && s.ok();) {
    size_t n = 0;
    for (const uint8_t* e; n * es < piece.size() && (more = (e = runs.Next()) != nullptr); ++n)
      std::memcpy(piece.data() + n * es, e, es);
    if (n > 0) s = view.InsertSorted(int(k), piece.data(), n);
  }
  return s;
}

std::unique_ptr<RunsInMemory> FileState::HeldInOrder(size_t t) {
  if (t >= pending.size() || pending[t].empty()) return nullptr;
  const size_t es = entry_sizes[t];
  return std::make_unique<RunsInMemory>(pending[t].data(), pending[t].size() / es, es, RunBytes(opts));
}

void FileState::DropHeldBack() {
  key_worker.Wait();
  flight.clear();
  flight_failed.store(false, std::memory_order_relaxed);
  flight_status = Status::OK();
  pending.clear();
  entered_filter.clear();
  held_values.clear();
  pending_bytes = 0;
}

}  // namespace kova::files
