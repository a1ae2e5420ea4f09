#include "bench/rocksdb_side.h"

#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/table.h>
#include <rocksdb/version.h>
#include <rocksdb/write_batch.h>
#include <rocksdb/sst_file_writer.h>
#include <rocksdb/write_buffer_manager.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/durable_blocks.h"
#include "bench/member_chunks.h"
#include "bench/member_record.h"
#include "bench/peer_keys.h"

namespace bench {
namespace {

// Records a write batch of the bulk load holds.
constexpr int32_t kBatchRecords = 1000;
// The bulk load ends with a full compaction, as a bulk loader that reads
// next would do.
constexpr bool kCompactAfterLoad = true;

// The block cache is the budget; the memtables are charged to it, half of
// it at most.
struct Budget {
  std::shared_ptr<rocksdb::Cache> cache;
  std::shared_ptr<rocksdb::WriteBufferManager> buffers;
  explicit Budget(int mib)
      : cache(rocksdb::NewLRUCache(static_cast<size_t>(mib) << 20)),
        buffers(std::make_shared<rocksdb::WriteBufferManager>(static_cast<size_t>(mib) << 19, cache)) {}
};

rocksdb::ColumnFamilyOptions FamilyOptions(const Budget& b, bool point_reads) {
  rocksdb::BlockBasedTableOptions t;
  t.block_cache = b.cache;
  t.cache_index_and_filter_blocks = true;
  t.pin_l0_filter_and_index_blocks_in_cache = true;
  if (point_reads) t.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  rocksdb::ColumnFamilyOptions o;
  o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(t));
  o.write_buffer_size = 16 << 20;
  return o;
}

class Db {
 public:
  explicit Db(int cache_mib) : budget_(cache_mib) {}
  ~Db() { Close(); }
  bool Open(const std::string& dir, Result* r) {
    r_ = r;
    rocksdb::DBOptions o;
    o.create_if_missing = true;
    o.create_missing_column_families = true;
    o.write_buffer_manager = budget_.buffers;
    std::vector<rocksdb::ColumnFamilyDescriptor> cfs = {
        {rocksdb::kDefaultColumnFamilyName, FamilyOptions(budget_, true)}};
    for (const char* name : kSecondaryNames) cfs.push_back({name, FamilyOptions(budget_, false)});
    return Ok(rocksdb::DB::Open(o, dir, cfs, &cf_, &db_), "open");
  }
  void Close() {
    for (auto* h : cf_) db_->DestroyColumnFamilyHandle(h);
    cf_.clear();
    if (db_) {
      db_->Close();
      delete db_;
    }
    db_ = nullptr;
  }
  bool Ok(const rocksdb::Status& s, const char* what) {
    if (s.ok()) return true;
    r_->Fail(std::string("rocksdb ") + what + ": " + s.ToString());
    return false;
  }
  // The record and its secondary entries, into `b`.
  void Put(rocksdb::WriteBatch* b, std::span<const uint8_t> rec) {
    int32_t no = MemberNo(rec);
    pk_.clear();
    PutOrdered32(&pk_, no);
    b->Put(cf_[0], pk_, rocksdb::Slice(reinterpret_cast<const char*>(rec.data()), rec.size()));
    for (int s = 0; s < kSecondaryKeys; ++s)
      if (SecondaryKey(s, rec, &sk_)) {
        PutOrdered32(&sk_, no);
        b->Put(cf_[static_cast<size_t>(s) + 1], sk_, rocksdb::Slice());
      }
  }
  // Copies the record of member `no` into `rec`; false when it is not there.
  bool Fetch(int32_t no, std::vector<uint8_t>& rec) {
    pk_.clear();
    PutOrdered32(&pk_, no);
    rocksdb::PinnableSlice v;
    if (!db_->Get(rocksdb::ReadOptions(), cf_[0], pk_, &v).ok() || v.size() != rec.size()) return false;
    std::memcpy(rec.data(), v.data(), rec.size());
    return true;
  }
  bool Flush() { return Ok(db_->Flush(rocksdb::FlushOptions(), cf_), "flush"); }
  // Every column family compacted, so that reads find one sorted run.
  bool Compact() {
    for (auto* h : cf_)
      if (!Ok(db_->CompactRange(rocksdb::CompactRangeOptions(), h, nullptr, nullptr), "compact")) return false;
    return true;
  }
  // The options a table file for a secondary key space is written with.
  rocksdb::Options TableOptions() { return rocksdb::Options(db_->GetDBOptions(), FamilyOptions(budget_, false)); }
  // The secondary column families dropped and made again, empty.
  bool DropSecondaries() {
    for (size_t i = 1; i < cf_.size(); ++i) {
      if (!Ok(db_->DropColumnFamily(cf_[i]), "drop")) return false;
      db_->DestroyColumnFamilyHandle(cf_[i]);
      if (!Ok(db_->CreateColumnFamily(FamilyOptions(budget_, false), kSecondaryNames[i - 1], &cf_[i]), "create"))
        return false;
    }
    return true;
  }
  rocksdb::DB* db() { return db_; }
  rocksdb::ColumnFamilyHandle* cf(int i) { return cf_[static_cast<size_t>(i)]; }

 private:
  Budget budget_;
  rocksdb::DB* db_ = nullptr;
  std::vector<rocksdb::ColumnFamilyHandle*> cf_;
  std::string pk_, sk_;
  Result* r_ = nullptr;
};

// All N in write batches without the log, then every column family flushed
// to its tables (synced).
bool AddBatch(const Work& w, Db& db, Result* r) {
  MemberChunks chunks(AddOrder(w.n), MemberChunks::Form::kRecords);
  rocksdb::WriteOptions wo;
  wo.disableWAL = true;
  Stopwatch sw;
  rocksdb::WriteBatch b;
  size_t in_batch = 0;
  while (chunks.Next()) {
    for (int32_t i = 0; i < chunks.size(); ++i) {
      db.Put(&b, chunks.record(i));
      if (++in_batch == kBatchRecords) {
        if (!db.Ok(db.db()->Write(wo, &b), "write")) return false;
        b.Clear();
        in_batch = 0;
      }
    }
  }
  if (!chunks.fits()) {
    r->Fail("rocksdb: value does not fit");
    return false;
  }
  if (in_batch > 0 && !db.Ok(db.db()->Write(wo, &b), "write")) return false;
  if (!db.Flush() || (kCompactAfterLoad && !db.Compact())) return false;
  r->add_s = sw.Seconds() - chunks.off().wall_s;
  r->hwm_kib[0] = PeakKib();
  return true;
}

// One synced write batch an add, in blocks taken in turns with the other
// stores' (DurableBlocks).
bool AddDurable(const Work& w, Db& db, Result* r) {
  DurableBlocks blocks(w, MemberChunks::Form::kRecords, r);
  rocksdb::WriteOptions wo;
  wo.sync = true;
  while (blocks.Next()) {
    for (int32_t i = 0; i < blocks.size(); ++i) {
      rocksdb::WriteBatch b;
      db.Put(&b, blocks.record(i));
      if (!db.Ok(db.db()->Write(wo, &b), "durable write")) return false;
    }
  }
  if (!blocks.fits()) r->Fail("rocksdb: value does not fit");
  r->durable_s = blocks.seconds();
  r->hwm_kib[1] = PeakKib();
  return r->error[0] == 0;
}

bool Gets(const Work& w, Db& db, Result* r) {
  std::vector<int32_t> nos = GetOrder(w);
  std::vector<uint8_t> rec(Layout().record_size);
  uint64_t sum = 0;
  Stopwatch sw;
  for (int32_t no : nos) {
    if (!db.Fetch(no, rec)) break;
    ++r->get_hits;
    sum += Touch(rec);
    if (no % 97 == 0 && !LastNameMatches(rec, no)) r->Fail("rocksdb get: wrong record for member " + std::to_string(no));
  }
  r->get_s = sw.Seconds();
  r->hwm_kib[2] = PeakKib();
  if (sum == 1) r->Fail("unlikely checksum");
  return r->error[0] == 0;
}

// The name key in order, each entry's record fetched by its member number.
bool Scan(Db& db, Result* r) {
  std::vector<uint8_t> rec(Layout().record_size);
  std::string prev, cur;
  uint64_t sum = 0;
  Stopwatch sw;
  std::unique_ptr<rocksdb::Iterator> it(db.db()->NewIterator(rocksdb::ReadOptions(), db.cf(1)));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    rocksdb::Slice k = it->key();
    int32_t no = k.size() == 31 ? GetOrdered32(k.data() + 27) : 0;
    if (!db.Fetch(no, rec) || !NameMatchesKey(rec, k.data())) {
      r->Fail("rocksdb scan: the name key does not match member " + std::to_string(no));
      break;
    }
    sum += Touch(rec);
    cur.assign(reinterpret_cast<const char*>(rec.data()) + Layout().last_name_at, 27);
    if (CompareNoCase(prev, cur) > 0) {
      r->Fail("rocksdb scan: out of order at " + cur);
      break;
    }
    prev.swap(cur);
    ++r->scan_rows;
  }
  if (r->error[0] == 0) db.Ok(it->status(), "scan");
  r->scan_s = sw.Seconds();
  r->hwm_kib[3] = PeakKib();
  if (sum == 1) r->Fail("unlikely checksum");
  return r->error[0] == 0;
}

// The rebuilt name key holds an entry for every record.
bool CheckNameEntries(Db& db, Result* r) {
  int64_t counts[2] = {};
  for (int cf = 0; cf < 2; ++cf) {
    std::unique_ptr<rocksdb::Iterator> it(db.db()->NewIterator(rocksdb::ReadOptions(), db.cf(cf)));
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++counts[cf];
    if (!db.Ok(it->status(), "count")) return false;
  }
  if (counts[0] != counts[1])
    r->Fail("rocksdb rebuild: " + std::to_string(counts[1]) + " name entries for " + std::to_string(counts[0]) +
            " records");
  return r->error[0] == 0;
}

// One secondary key space's entries, fixed width (key bytes, then the
// ordered member number), sorted and written as one table file.
class SortedEntries {
 public:
  explicit SortedEntries(size_t width) : width_(width) {}
  void Add(const std::string& entry) { bytes_.insert(bytes_.end(), entry.begin(), entry.end()); }
  // Writes the entries in order to the table file `path`.
  rocksdb::Status Write(const rocksdb::Options& o, rocksdb::ColumnFamilyHandle* cf, const std::string& path) {
    std::vector<uint32_t> order(bytes_.size() / width_);
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
      return std::memcmp(&bytes_[a * width_], &bytes_[b * width_], width_) < 0;
    });
    rocksdb::SstFileWriter w(rocksdb::EnvOptions(), o, cf);
    rocksdb::Status st = w.Open(path);
    for (size_t i = 0; st.ok() && i < order.size(); ++i)
      st = w.Put(rocksdb::Slice(&bytes_[order[i] * width_], width_), rocksdb::Slice());
    bytes_ = {};
    return st.ok() ? w.Finish() : st;
  }

 private:
  size_t width_;
  std::vector<char> bytes_;
};

// The secondary column families dropped and made again from the records in
// one pass: each key space's entries sorted and ingested as a table file.
bool Rebuild(Db& db, const std::string& dir, Result* r) {
  Stopwatch sw;
  if (!db.DropSecondaries()) return false;
  rocksdb::ReadOptions ro;
  ro.fill_cache = false;
  std::unique_ptr<rocksdb::Iterator> it(db.db()->NewIterator(ro, db.cf(0)));
  std::vector<SortedEntries> keys = {SortedEntries(27 + 4), SortedEntries(10 + 4), SortedEntries(2 + 4)};
  std::string key;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    rocksdb::Slice v = it->value();
    std::span<const uint8_t> rec(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    for (int s = 0; s < kSecondaryKeys; ++s)
      if (SecondaryKey(s, rec, &key)) {
        PutOrdered32(&key, MemberNo(rec));
        keys[static_cast<size_t>(s)].Add(key);
      }
  }
  if (!db.Ok(it->status(), "read for rebuild")) return false;
  it.reset();
  for (int s = 0; s < kSecondaryKeys; ++s) {
    const std::string path = dir + "/rebuild-" + kSecondaryNames[s] + ".sst";
    rocksdb::IngestExternalFileOptions io;
    io.move_files = true;
    if (!db.Ok(keys[static_cast<size_t>(s)].Write(db.TableOptions(), db.cf(s + 1), path), "table file") ||
        !db.Ok(db.db()->IngestExternalFile(db.cf(s + 1), {path}, io), "ingest"))
      return false;
  }
  r->rebuild_s = sw.Seconds();
  r->hwm_kib[4] = PeakKib();
  return CheckNameEntries(db, r);
}

}  // namespace

std::string RocksdbSettings(const Work& w) {
  return "RocksDB " + std::to_string(ROCKSDB_MAJOR) + "." + std::to_string(ROCKSDB_MINOR) + "." +
         std::to_string(ROCKSDB_PATCH) + ": block cache " + std::to_string(w.cache_mib) +
         " MiB (LRU, index and filter blocks in it), memtables charged to it (at most half), "
         "bloom filter on the records, default compression and compaction; the bulk load in write "
         "batches of " + std::to_string(kBatchRecords) + " records without the log, then a flush" +
         (kCompactAfterLoad ? " and a full compaction" : "") +
         "; WriteOptions.sync for each durable add; the rebuild sorts each key's entries and ingests "
         "them as a table file";
}

void RunRocksdb(const Work& w, const std::string& dir, Result* r) {
  Db db(w.cache_mib);
  if (!db.Open(dir, r) || !AddBatch(w, db, r) || !AddDurable(w, db, r) || !Gets(w, db, r) ||
      !Scan(db, r) || !Rebuild(db, dir, r))
    return;
  db.Close();
  r->size_bytes = DirSize(dir);
}

}  // namespace bench
