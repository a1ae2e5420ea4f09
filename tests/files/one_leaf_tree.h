// A key file in a folder of its own holding one tree whose root is an
// empty leaf, with a page cache of a given size: where the tree tests
// start.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/files/btree.h"
#include "runtime/files/format.h"
#include "tests/support/test_support.h"

namespace kova::files {

struct OneLeafTree {
  OneLeafTree(const char* folder, size_t cache_bytes, bool write_back)
      : dir(folder),
        fd{::open((dir.path() / "T.K").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)},
        pager(PosixIo(), fd.v, dir.path() / "T.K", cache_bytes, nullptr, nullptr, write_back) {}

  // Makes the root leaf and the trees over it, entries of `entry_size`
  // bytes; false when the file could not be made or the page not had.
  bool Start(uint16_t entry_size) {
    if (fd.v < 0) return false;
    pager.set_page_count(1);
    Page* root = nullptr;
    if (!pager.Allocate(&root).ok()) return false;
    root->data[8] = kPageLeaf;
    roots = {root->pno};
    pager.Unpin(root);
    trees.emplace(pager, roots, std::vector<uint16_t>{entry_size});
    return true;
  }

  struct Fd {
    int v;
    ~Fd() {
      if (v >= 0) ::close(v);
    }
  };
  testing::TempDir dir;
  Fd fd;  // closed after the cache has gone
  Pager pager;
  std::vector<uint32_t> roots;
  std::optional<Trees> trees;
};

}  // namespace kova::files
