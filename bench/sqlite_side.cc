/*
 * Runs the member workload against SQLite and records times, peak memory and the final size on
 * disk in a Result. RunSqlite opens one connection, creates the table with its indexes, then does
 * the batch add, the durable adds, the point reads, the ordered scan and the index rebuild, each
 * on the table the earlier steps left. Prepared statements carry the rows: members are bound by
 * position for inserts, and columns are read back by position. Failures are noted in the shared
 * Result, and a phase that ends with an error there stops the run.
 */
#include "bench/sqlite_side.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

#include "bench/durable_blocks.h"
#include "bench/member_chunks.h"

namespace bench {
namespace {

// The order of the 39 columns is relied on elsewhere: kInsert names no columns, BindMember binds
// by position, and the reads take last_name as column 2 and first_name as column 3. A column added
// or moved here must be changed in all of them.
constexpr const char* kCreate =
    "CREATE TABLE mbr("
    " member_no INTEGER PRIMARY KEY, family_no INTEGER, last_name TEXT, first_name TEXT,"
    " middle_init TEXT, title TEXT, marriage_cd TEXT, sex_cd TEXT, member_cd1 TEXT,"
    " member_cd2 TEXT, member_cd5 TEXT, member_cd10 TEXT, label_cd TEXT, label_sort TEXT,"
    " shutin_cd TEXT, visit_date REAL, visit_route INTEGER, join_date REAL, relation TEXT,"
    " employer TEXT, workphone TEXT, occupation TEXT, comments TEXT, envelope_no TEXT,"
    " combine TEXT, pledge_amt INTEGER, cont_1 INTEGER, cont_2 INTEGER, cont_3 INTEGER,"
    " cont_4 INTEGER, cont_qtd INTEGER, cont_ytd INTEGER, ly_cont_1 INTEGER, ly_cont_2 INTEGER,"
    " ly_cont_3 INTEGER, ly_cont_4 INTEGER, purge TEXT, last_donate INTEGER,"
    " last_attend INTEGER);"
    // CHMKEY1 is the primary key itself; the other three as indexes, case
    // folded where the key is, partial where the key leaves blanks out.
    "CREATE INDEX chmkey2 ON mbr(last_name COLLATE NOCASE, first_name COLLATE NOCASE)"
    " WHERE last_name <> '' OR first_name <> '';"
    "CREATE INDEX chmkey3 ON mbr(envelope_no COLLATE NOCASE) WHERE envelope_no <> '';"
    "CREATE INDEX key4 ON mbr(family_no);";

constexpr const char* kInsert =
    "INSERT INTO mbr VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
    "?,?,?,?)";

// The WHERE clause repeats the condition of chmkey2, since SQLite uses a partial index only when
// the query implies its condition. The collations must match the index too, or the rows would be
// sorted separately.
constexpr const char* kScan =
    "SELECT * FROM mbr WHERE last_name <> '' OR first_name <> ''"
    " ORDER BY last_name COLLATE NOCASE, first_name COLLATE NOCASE";

// Owns the connection. Close clears the pointer so that the destructor does not close it again; on
// an early return the destructor does the work.
class Db {
 public:
  ~Db() {
    if (db_) sqlite3_close_v2(db_);
  }
  // One connection of one thread: no mutexes.
  bool Open(const std::string& path) {
    return sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr) == SQLITE_OK;
  }
  bool Exec(const std::string& sql, Result* r) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
    r->Fail("sqlite: " + sql.substr(0, 40) + ": " + (err ? err : "?"));
    sqlite3_free(err);
    return false;
  }
  // Returns null after noting the error in `r`; otherwise the caller must finalize the statement.
  sqlite3_stmt* Prepare(const char* sql, Result* r) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      r->Fail(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
      return nullptr;
    }
    return s;
  }
  const char* Error() const { return sqlite3_errmsg(db_); }
  void Close() {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Advances `i` to the next parameter. SQLITE_STATIC means SQLite keeps the pointer without
// copying, so the string must stay alive and unchanged until the row has been stepped.
void BindText(sqlite3_stmt* s, int& i, const std::string& t) {
  sqlite3_bind_text(s, i++, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
}

// Parameters count from 1: texts fill 3 to 15 and 19 to 25, the pledge is 26, and last_attend ends
// at 39.
void BindMember(sqlite3_stmt* s, const Member& m) {
  int i = 1;
  sqlite3_bind_int(s, i++, m.member_no);
  sqlite3_bind_int(s, i++, m.family_no);
  for (const std::string* t : {&m.last_name, &m.first_name, &m.middle_init, &m.title,
                               &m.marriage_cd, &m.sex_cd, &m.member_cd1, &m.member_cd2,
                               &m.member_cd5, &m.member_cd10, &m.label_cd, &m.label_sort,
                               &m.shutin_cd})
    BindText(s, i, *t);
  sqlite3_bind_double(s, i++, m.visit_date);
  sqlite3_bind_int(s, i++, m.visit_route);
  sqlite3_bind_double(s, i++, m.join_date);
  for (const std::string* t : {&m.relation, &m.employer, &m.workphone, &m.occupation,
                               &m.comments, &m.envelope_no, &m.combine})
    BindText(s, i, *t);
  sqlite3_bind_int64(s, i++, m.pledge_cents);
  for (int64_t c : m.cont_cents) sqlite3_bind_int64(s, i++, c);
  for (int64_t c : m.ly_cents) sqlite3_bind_int64(s, i++, c);
  BindText(s, i, m.purge);
  sqlite3_bind_int(s, i++, m.last_donate);
  sqlite3_bind_int(s, i++, m.last_attend);
}

// Reads every column of the current row, as a program filling its record
// buffer would; returns a checksum so the reads are not optimised away.
uint64_t ReadRow(sqlite3_stmt* s) {
  uint64_t sum = 0;
  int n = sqlite3_column_count(s);
  for (int c = 0; c < n; ++c) {
    switch (sqlite3_column_type(s, c)) {
      case SQLITE_INTEGER: sum += static_cast<uint64_t>(sqlite3_column_int64(s, c)); break;
      case SQLITE_FLOAT: sum += static_cast<uint64_t>(sqlite3_column_double(s, c)); break;
      default: {
        const unsigned char* t = sqlite3_column_text(s, c);
        int len = sqlite3_column_bytes(s, c);
        // The first byte plus the length: "Smith" adds 83 + 5 = 88. Null and empty values add
        // nothing.
        if (t && len) sum += t[0] + static_cast<uint64_t>(len);
      }
    }
  }
  return sum;
}

// Copies the text, because SQLite's pointer lasts only until the statement is stepped or reset.
// Columns count from 0, and a null gives an empty string.
std::string Column(sqlite3_stmt* s, int c) {
  const unsigned char* t = sqlite3_column_text(s, c);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<size_t>(sqlite3_column_bytes(s, c)))
           : std::string();
}

// All N in one transaction, in shuffled order.
bool AddBatch(const Work& w, Db& db, Result* r) {
  sqlite3_stmt* ins = db.Prepare(kInsert, r);
  if (!ins) return false;
  MemberChunks chunks(AddOrder(w.n), MemberChunks::Form::kMembers);
  Stopwatch sw;
  db.Exec("BEGIN", r);
  // The error test stands before Next, so a failed insert, whose break leaves only the inner loop,
  // also ends the outer one.
  while (!r->error[0] && chunks.Next()) {
    for (int32_t i = 0; i < chunks.size(); ++i) {
      BindMember(ins, chunks.member(i));
      if (sqlite3_step(ins) != SQLITE_DONE) {
        r->Fail(std::string("sqlite insert: ") + db.Error());
        break;
      }
      // A statement that has been stepped must be reset before it accepts new bindings.
      sqlite3_reset(ins);
    }
  }
  db.Exec("COMMIT", r);
  sqlite3_finalize(ins);
  // Time that `chunks` reports as off the clock is taken out; the COMMIT stays in.
  r->add_s = sw.Seconds() - chunks.off().wall_s;
  r->hwm_kib[0] = PeakKib();
  return !r->error[0];
}

// One transaction per row, synchronous=FULL, in blocks taken in turns with
// the other stores' (DurableBlocks).
bool AddDurable(const Work& w, Db& db, Result* r) {
  // With no BEGIN, each insert commits by itself, and FULL makes each commit sync the log. OFF is
  // restored below for the later phases.
  db.Exec("PRAGMA synchronous=FULL", r);
  sqlite3_stmt* ins = db.Prepare(kInsert, r);
  if (!ins) return false;
  DurableBlocks blocks(w, MemberChunks::Form::kMembers, r);
  while (!r->error[0] && blocks.Next()) {
    for (int32_t i = 0; i < blocks.size(); ++i) {
      BindMember(ins, blocks.member(i));
      if (sqlite3_step(ins) != SQLITE_DONE) {
        r->Fail(std::string("sqlite durable insert: ") + db.Error());
        break;
      }
      sqlite3_reset(ins);
    }
  }
  if (!blocks.fits()) r->Fail("sqlite: value does not fit");
  r->durable_s = blocks.seconds();
  r->hwm_kib[1] = PeakKib();
  sqlite3_finalize(ins);
  db.Exec("PRAGMA synchronous=OFF", r);
  return !r->error[0];
}

// Random point queries on the primary key, in one read transaction.
bool Gets(const Work& w, Db& db, Result* r) {
  sqlite3_stmt* get = db.Prepare("SELECT * FROM mbr WHERE member_no = ?", r);
  if (!get) return false;
  std::vector<int32_t> nos = GetOrder(w);
  uint64_t sum = 0;
  Stopwatch sw;
  db.Exec("BEGIN", r);
  for (int32_t no : nos) {
    sqlite3_bind_int(get, 1, no);
    if (sqlite3_step(get) != SQLITE_ROW) {
      r->Fail("sqlite get: member " + std::to_string(no) + " not found");
      break;
    }
    sum += ReadRow(get);
    ++r->get_hits;
    // Checks one member in 97 (97, 194 and so on) by making it again, so MakeMember must give the
    // same member for the same number.
    if (no % 97 == 0 && Column(get, 2) != MakeMember(no).last_name)
      r->Fail("sqlite get: wrong record for member " + std::to_string(no));
    sqlite3_reset(get);
  }
  db.Exec("COMMIT", r);
  r->get_s = sw.Seconds();
  r->hwm_kib[2] = PeakKib();
  sqlite3_finalize(get);
  // Using the sum keeps the compiler from dropping the reads.
  if (sum == 1) r->Fail("unlikely checksum");
  return !r->error[0];
}

// The scan must go through the name index: a sort in a temporary tree
// would not be the same work.
bool ScanUsesNameIndex(Db& db, Result* r) {
  sqlite3_stmt* plan = db.Prepare((std::string("EXPLAIN QUERY PLAN ") + kScan).c_str(), r);
  if (!plan) return false;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    std::string detail = Column(plan, 3);
    // Column 3 of EXPLAIN QUERY PLAN is the description of the step. Each step must name chmkey2,
    // and a TEMP B-TREE step means a sort.
    if (detail.find("TEMP B-TREE") != std::string::npos || detail.find("chmkey2") == std::string::npos)
      r->Fail("sqlite scan plan does not use the name index: " + detail);
  }
  sqlite3_finalize(plan);
  return !r->error[0];
}

// Everything in name order, in one read transaction.
bool Scan(Db& db, Result* r) {
  if (!ScanUsesNameIndex(db, r)) return false;
  sqlite3_stmt* scan = db.Prepare(kScan, r);
  if (!scan) return false;
  std::string prev_last, prev_first;
  uint64_t sum = 0;
  Stopwatch sw;
  db.Exec("BEGIN", r);
  int rc;
  while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
    sum += ReadRow(scan);
    std::string last = Column(scan, 2), first = Column(scan, 3);
    int c = CompareNoCase(prev_last, last);
    // First names count only when last names compare equal, and equal pairs are allowed. The
    // previous names start empty, so the first row passes.
    if (c > 0 || (c == 0 && CompareNoCase(prev_first, first) > 0))
      r->Fail("sqlite scan: out of order at " + last + ", " + first);
    prev_last = std::move(last);
    prev_first = std::move(first);
    ++r->scan_rows;
  }
  db.Exec("COMMIT", r);
  r->scan_s = sw.Seconds();
  r->hwm_kib[3] = PeakKib();
  if (rc != SQLITE_DONE) r->Fail(std::string("sqlite scan: ") + db.Error());
  sqlite3_finalize(scan);
  if (sum == 1) r->Fail("unlikely checksum");
  return !r->error[0];
}

}  // namespace

std::string SqliteSettings(int cache_mib) {
  return "SQLite " + std::string(sqlite3_libversion()) +
         ": journal_mode=WAL, locking_mode=EXCLUSIVE, SQLITE_OPEN_NOMUTEX, page_size=4096, cache_size=-" + std::to_string(cache_mib * 1024) +
         " (" + std::to_string(cache_mib) +
         " MiB), temp_store=MEMORY, mmap_size=0, synchronous=OFF for the batch, "
         "REINDEX and reads, synchronous=FULL for the durable adds; gets and scan each in one "
         "read transaction; INTEGER PRIMARY KEY, "
         "amounts as integer cents, texts unpadded";
}

void RunSqlite(const Work& w, const std::string& dir, Result* r) {
  const std::string path = dir + "/members.db";
  Db db;
  if (!db.Open(path)) return r->Fail("sqlite: cannot open " + path);
  // A negative cache_size is in KiB: 64 MiB becomes -65536.
  if (!db.Exec("PRAGMA journal_mode=WAL; PRAGMA cache_size=-" +
                   std::to_string(w.cache_mib * 1024) +
                   "; PRAGMA temp_store=MEMORY; PRAGMA synchronous=OFF;"
                   " PRAGMA locking_mode=EXCLUSIVE;",
               r) ||
      !db.Exec(kCreate, r))
    return;
  if (!AddBatch(w, db, r) || !AddDurable(w, db, r) || !Gets(w, db, r) || !Scan(db, r)) return;

  Stopwatch sw;
  // Rebuilds the three secondary indexes; the INTEGER PRIMARY KEY is the table's own tree and has
  // no separate index.
  db.Exec("REINDEX", r);
  r->rebuild_s = sw.Seconds();
  r->hwm_kib[4] = PeakKib();
  // Moves the log into the database file and empties it, so that DirSize does not count pages
  // twice.
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)", r);
  db.Close();
  r->size_bytes = DirSize(dir);
}

}  // namespace bench
