// The record-file open and read path on hostile files. The first byte picks a
// kind of file (plain, with a memo, with a duplicate key) and which of its
// files the rest of the input replaces; the others are a good small file's.
// Whatever the bytes, opening, rebuilding the keys, reading through every
// key, getting by key and checking must end in an error code or good data:
// a record handed out that was never written (or no longer is) aborts.
//
// The files are kept in memory (a MemIo, the default Io of the run), so an
// input costs no disk writes or syncs.
//
// With KOVA_FUZZ_SEED_DIR set, the good files are written there first as
// seeds, so the corpus always matches the current file format.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/files/mem_io.h"
#include "tests/stress/stress_support.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  const stress::Kind* kind;
  stress::Model good;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

std::vector<Fixture>* fixtures;
kova::files::MemIo* memory;
const fs::path work = "/fuzz";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Spit(const fs::path& p, const char* data, size_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(n));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixtures = new std::vector<Fixture>();
  static stress::TempDir dir("fuzz-recfile");
  const char* seeds = std::getenv("KOVA_FUZZ_SEED_DIR");
  for (const char* name : {"members", "appointments", "visits"}) {
    Fixture f;
    f.kind = stress::FindKind(name);
    fs::path d = dir.path() / name;
    stress::BuildFixture(*f.kind, d, 20, &f.good);
    for (const auto& e : fs::directory_iterator(d))
      f.files.emplace_back(e.path().filename().string(), Slurp(e.path()));
    std::sort(f.files.begin(), f.files.end());
    fixtures->push_back(std::move(f));
  }
  memory = new kova::files::MemIo();
  kova::files::SetDefaultIo(memory);
  if (seeds) {
    for (size_t k = 0; k < fixtures->size(); ++k)
      for (size_t j = 0; j < (*fixtures)[k].files.size(); ++j) {
        std::string seed(1, static_cast<char>(k * 4 + j));
        seed += (*fixtures)[k].files[j].second;
        Spit(fs::path(seeds) / ("good-" + std::to_string(k) + "-" + std::to_string(j)), seed.data(), seed.size());
      }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Fixture& f = (*fixtures)[(data[0] / 4) % fixtures->size()];
  const size_t victim = (data[0] % 4) % f.files.size();
  memory->Clear();
  for (size_t j = 0; j < f.files.size(); ++j) {
    if (j == victim)
      memory->Write(work / f.files[j].first, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    else
      memory->Write(work / f.files[j].first, f.files[j].second);
  }
  stress::Outcome o = stress::Exercise(*f.kind, work, f.good);
  if (!o.wrong.empty()) {
    std::fprintf(stderr, "wrong record from a damaged %s file: %s\n", f.kind->name, o.wrong.c_str());
    std::abort();
  }
  return 0;
}
