/*
 * Runs the member workload against LMDB and times each phase. RunLmdb opens an Env, which owns the
 * environment and its database handles, and passes it through batch add, durable adds, gets,
 * name-order scan and rebuild; each phase needs the data left by the ones before, so the first
 * failure stops the chain. Writes go through Env::Put, which keeps the primary and secondary
 * databases in step inside one transaction. Times, peak memory and errors are collected in the
 * shared Result.
 */
#include "bench/lmdb_side.h"

#include <lmdb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bench/durable_blocks.h"
#include "bench/member_chunks.h"
#include "bench/member_record.h"
#include "bench/peer_keys.h"

namespace bench {
namespace {

// LMDB cannot grow past its map and fails a write when it is full, so the size must cover data,
// keys and freed pages. One million members give 2,048,000,000 + 268,435,456 = 2,316,435,456
// bytes.
size_t MapSize(const Work& w) {
  return (static_cast<size_t>(w.n + w.durable) * 2048 + (size_t{256} << 20));
}

// MDB_val has no const form, hence the cast. Only the pointer is kept, so the bytes must outlive
// the LMDB call that uses them.
MDB_val Val(const void* p, size_t n) { return MDB_val{n, const_cast<void*>(p)}; }

// Owns the LMDB environment and its handles: dbi 0 is the primary, dbi k + 1 is secondary key k.
// Open must run before the other methods, because it also sets the Result that Ok reports to.
class Env {
 public:
  ~Env() { Close(); }
  void Close() {
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
  }
  bool Open(const Work& w, const std::string& dir, Result* r) {
    r_ = r;
    // The database limit has to be set before mdb_env_open; 4 leaves room for the primary and
    // three secondaries.
    if (!Ok(mdb_env_create(&env_), "create") || !Ok(mdb_env_set_maxdbs(env_, 4), "maxdbs") ||
        !Ok(mdb_env_set_mapsize(env_, MapSize(w)), "mapsize") ||
        !Ok(mdb_env_open(env_, dir.c_str(), 0, 0644), "open"))
      return false;
    MDB_txn* t = Begin(0);
    if (!t) return false;
    bool ok = Ok(mdb_dbi_open(t, "mbr", MDB_CREATE | MDB_INTEGERKEY, &dbi_[0]), "dbi mbr");
    // The duplicates under a key are 4-byte member numbers in native byte order, so they are
    // stored at a fixed size and sorted as numbers.
    for (int k = 0; ok && k < kSecondaryKeys; ++k)
      ok = Ok(mdb_dbi_open(t, kSecondaryNames[k], MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP,
                           &dbi_[k + 1]),
              "dbi key");
    // The handles outlive this transaction only if it commits; an abort would close them.
    return Commit(t, ok);
  }
  bool Ok(int rc, const char* what) {
    if (rc == MDB_SUCCESS) return true;
    r_->Fail(std::string("lmdb ") + what + ": " + mdb_strerror(rc));
    return false;
  }
  MDB_txn* Begin(unsigned flags) {
    MDB_txn* t = nullptr;
    return Ok(mdb_txn_begin(env_, nullptr, flags, &t), "begin") ? t : nullptr;
  }
  // Ends the transaction whichever way it goes, so `t` must not be used afterwards. With `ok`
  // false nothing written in it is kept.
  bool Commit(MDB_txn* t, bool ok) {
    if (!ok) {
      mdb_txn_abort(t);
      return false;
    }
    return Ok(mdb_txn_commit(t), "commit");
  }
  // The record and its secondary entries, in transaction `t`.
  bool Put(MDB_txn* t, std::span<const uint8_t> rec) {
    uint32_t no = static_cast<uint32_t>(MemberNo(rec));
    MDB_val k = Val(&no, 4), v = Val(rec.data(), rec.size());
    // A member number already present is an error here and not a replacement, which would leave
    // secondary entries of the old record behind.
    if (!Ok(mdb_put(t, dbi_[0], &k, &v, MDB_NOOVERWRITE), "put")) return false;
    for (int s = 0; s < kSecondaryKeys; ++s) {
      // A record that yields no key for `s` simply gets no entry in that database, so a secondary
      // can hold fewer entries than the primary.
      if (!SecondaryKey(s, rec, &key_)) continue;
      MDB_val sk = Val(key_.data(), key_.size()), sv = Val(&no, 4);
      if (!Ok(mdb_put(t, dbi_[s + 1], &sk, &sv, 0), "put key")) return false;
    }
    return true;
  }
  MDB_env* env() { return env_; }
  MDB_dbi dbi(int i) const { return dbi_[i]; }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_[4] = {};
  std::string key_;
  Result* r_ = nullptr;
};

// All N in one transaction, synced at its commit.
bool AddBatch(const Work& w, Env& env, Result* r) {
  MemberChunks chunks(AddOrder(w.n), MemberChunks::Form::kRecords);
  Stopwatch sw;
  MDB_txn* t = env.Begin(0);
  if (!t) return false;
  bool ok = true;
  while (ok && chunks.Next())
    for (int32_t i = 0; ok && i < chunks.size(); ++i) ok = env.Put(t, chunks.record(i));
  if (!chunks.fits()) r->Fail("lmdb: value does not fit");
  // Next() also returns false when a value does not fit, which looks like the normal end of the
  // loop; testing fits() again here makes that case abort the load and not commit part of it.
  if (!env.Commit(t, ok && chunks.fits())) return false;
  // The stopwatch ran while the chunks were being made too, so that time is taken off.
  r->add_s = sw.Seconds() - chunks.off().wall_s;
  r->hwm_kib[0] = PeakKib();
  return true;
}

// One synced transaction an add, in blocks taken in turns with the other
// stores' (DurableBlocks).
bool AddDurable(const Work& w, Env& env, Result* r) {
  DurableBlocks blocks(w, MemberChunks::Form::kRecords, r);
  while (blocks.Next()) {
    for (int32_t i = 0; i < blocks.size(); ++i) {
      MDB_txn* t = env.Begin(0);
      // Put runs first as Commit's argument, so a failed put aborts this one add, while the adds
      // before it are already on disk.
      if (!t || !env.Commit(t, env.Put(t, blocks.record(i)))) return false;
    }
  }
  if (!blocks.fits()) r->Fail("lmdb: value does not fit");
  r->durable_s = blocks.seconds();
  r->hwm_kib[1] = PeakKib();
  return r->error[0] == 0;
}

// Copies the record of member `no` into `rec`; false when it is not there.
bool Fetch(Env& env, MDB_txn* t, uint32_t no, std::vector<uint8_t>& rec) {
  MDB_val k = Val(&no, 4), v;
  // The size test guards the copy below, which reads rec.size() bytes from the map. The copy is
  // needed if the record is to outlive the transaction, as LMDB's pointer is good only within it.
  if (mdb_get(t, env.dbi(0), &k, &v) != MDB_SUCCESS || v.mv_size != rec.size()) return false;
  std::memcpy(rec.data(), v.mv_data, rec.size());
  return true;
}

// Random gets by member number in one read transaction, each record copied
// out of the map into a buffer.
bool Gets(const Work& w, Env& env, Result* r) {
  std::vector<int32_t> nos = GetOrder(w);
  std::vector<uint8_t> rec(Layout().record_size);
  uint64_t sum = 0;
  Stopwatch sw;
  MDB_txn* t = env.Begin(MDB_RDONLY);
  if (!t) return false;
  for (int32_t no : nos) {
    // A missing member ends the loop early, and get_hits then shows how many were found.
    if (!Fetch(env, t, static_cast<uint32_t>(no), rec)) break;
    ++r->get_hits;
    sum += Touch(rec);
    // Checks only members whose number divides by 97 (97, 194, 291 and so on), which keeps the
    // cost of checking small in the timed loop.
    if (no % 97 == 0 && !LastNameMatches(rec, no)) r->Fail("lmdb get: wrong record for member " + std::to_string(no));
  }
  mdb_txn_abort(t);
  r->get_s = sw.Seconds();
  r->hwm_kib[2] = PeakKib();
  if (sum == 1) r->Fail("unlikely checksum");
  return r->error[0] == 0;
}

// The name key in order, each entry's record fetched by its member number.
bool Scan(Env& env, Result* r) {
  std::vector<uint8_t> rec(Layout().record_size);
  std::string prev, cur;
  uint64_t sum = 0;
  Stopwatch sw;
  MDB_txn* t = env.Begin(MDB_RDONLY);
  MDB_cursor* c = nullptr;
  if (!t || !env.Ok(mdb_cursor_open(t, env.dbi(1), &c), "cursor")) return false;
  MDB_val k, v;
  int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST);
  // MDB_NEXT steps through the duplicates of a key as well as the keys, so members sharing a name
  // are each visited and counted in scan_rows.
  for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    uint32_t no;
    std::memcpy(&no, v.mv_data, 4);
    if (!Fetch(env, t, no, rec) || !NameMatchesKey(rec, static_cast<const char*>(k.mv_data))) {
      r->Fail("lmdb scan: the name key does not match member " + std::to_string(no));
      break;
    }
    sum += Touch(rec);
    cur.assign(reinterpret_cast<const char*>(rec.data()) + Layout().last_name_at, 27);
    // Case is ignored and equal names pass; only a name that sorts before the previous one is an
    // error.
    if (CompareNoCase(prev, cur) > 0) {
      r->Fail("lmdb scan: out of order at " + cur);
      break;
    }
    prev.swap(cur);
    ++r->scan_rows;
  }
  mdb_cursor_close(c);
  mdb_txn_abort(t);
  r->scan_s = sw.Seconds();
  r->hwm_kib[3] = PeakKib();
  // MDB_NOTFOUND is the normal end of the walk. After a break rc is still MDB_SUCCESS, and the
  // error is already set.
  if (rc != MDB_NOTFOUND && r->error[0] == 0) env.Ok(rc, "scan");
  if (sum == 1) r->Fail("unlikely checksum");
  return r->error[0] == 0;
}

// The rebuilt name key holds an entry for every record.
bool CheckNameEntries(Env& env, Result* r) {
  MDB_txn* t = env.Begin(MDB_RDONLY);
  MDB_stat st{};
  MDB_stat primary{};
  bool ok = t && env.Ok(mdb_stat(t, env.dbi(1), &st), "stat") && env.Ok(mdb_stat(t, env.dbi(0), &primary), "stat");
  if (t) mdb_txn_abort(t);
  // ms_entries counts data items, duplicates included, so the two figures agree when there is one
  // name entry per record.
  if (ok && st.ms_entries != primary.ms_entries)
    r->Fail("lmdb rebuild: " + std::to_string(st.ms_entries) + " name entries for " +
            std::to_string(primary.ms_entries) + " records");
  return ok && r->error[0] == 0;
}

// A secondary entry as the rebuild sorts it: key bytes, then member number.
struct Entry {
  std::array<char, 27> key;
  uint8_t len;
  uint32_t no;
  bool operator<(const Entry& o) const {
    int c = std::memcmp(key.data(), o.key.data(), len);
    return c != 0 ? c < 0 : no < o.no;
  }
  bool SameKey(const Entry& o) const { return std::memcmp(key.data(), o.key.data(), len) == 0; }
};
using Entries = std::vector<Entry>;

// Secondary entries of every record, read once from the primary.
bool CollectKeys(Env& env, MDB_txn* t, Entries (&keys)[kSecondaryKeys]) {
  MDB_cursor* c = nullptr;
  if (!env.Ok(mdb_cursor_open(t, env.dbi(0), &c), "cursor")) return false;
  MDB_val k, v;
  std::string key;
  int rc;
  for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == MDB_SUCCESS; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    std::span<const uint8_t> rec(static_cast<const uint8_t*>(v.mv_data), v.mv_size);
    uint32_t no = static_cast<uint32_t>(MemberNo(rec));
    for (int s = 0; s < kSecondaryKeys; ++s)
      if (SecondaryKey(s, rec, &key)) {
        Entry e{{}, static_cast<uint8_t>(key.size()), no};
        // The key must be at most 27 bytes, the size of Entry's array.
        std::memcpy(e.key.data(), key.data(), key.size());
        keys[s].push_back(e);
      }
  }
  mdb_cursor_close(c);
  return rc == MDB_NOTFOUND || env.Ok(rc, "read for rebuild");
}

// The three secondary databases emptied and filled again from the records,
// sorted first so that every entry is appended (pages filled, not split).
bool Rebuild(Env& env, Result* r) {
  Stopwatch sw;
  MDB_txn* t = env.Begin(0);
  if (!t) return false;
  Entries keys[kSecondaryKeys];
  bool ok = CollectKeys(env, t, keys);
  for (int s = 0; ok && s < kSecondaryKeys; ++s) {
    // The 0 empties the database but keeps its handle open for the appends below; 1 would delete
    // it.
    ok = env.Ok(mdb_drop(t, env.dbi(s + 1), 0), "drop");
    std::sort(keys[s].begin(), keys[s].end());
    MDB_cursor* c = nullptr;
    ok = ok && env.Ok(mdb_cursor_open(t, env.dbi(s + 1), &c), "cursor");
    for (size_t i = 0; ok && i < keys[s].size(); ++i) {
      const Entry& e = keys[s][i];
      bool same = i > 0 && e.SameKey(keys[s][i - 1]);
      MDB_val k = Val(e.key.data(), e.len), v = Val(&e.no, 4);
      // MDB_APPEND demands a key above the last one, so a repeated key may use only MDB_APPENDDUP.
      // For (A, 3), (A, 9), (B, 1) the flags are both, APPENDDUP alone, then both. Unsorted input
      // would be refused with an error.
      ok = env.Ok(mdb_cursor_put(c, &k, &v, same ? MDB_APPENDDUP : MDB_APPEND | MDB_APPENDDUP), "append");
    }
    if (c) mdb_cursor_close(c);
    keys[s] = {};
  }
  // Emptying and refilling share one transaction, so a failure leaves the old secondary databases
  // in place.
  if (!env.Commit(t, ok)) return false;
  r->rebuild_s = sw.Seconds();
  r->hwm_kib[4] = PeakKib();
  return CheckNameEntries(env, r);
}

}  // namespace

std::string LmdbSettings(const Work&) {
  return std::string(mdb_version(nullptr, nullptr, nullptr)) + ": map of 2 KiB a record + 256 MiB "
         "(no cache budget: the map is the operating system's cache, counted in its resident memory), "
         "the record under an integer key, secondary keys as sorted-duplicate databases; the bulk load "
         "in one transaction, a synced transaction per durable add; gets and scan each in one read "
         "transaction; the rebuild sorts and appends";
}

void RunLmdb(const Work& w, const std::string& dir, Result* r) {
  Env env;
  if (!env.Open(w, dir, r) || !AddBatch(w, env, r) || !AddDurable(w, env, r) || !Gets(w, env, r) ||
      !Scan(env, r) || !Rebuild(env, r))
    return;
  // Closed before the directory is measured; on the early return above the destructor closes it.
  env.Close();
  r->size_bytes = DirSize(dir);
}

}  // namespace bench
