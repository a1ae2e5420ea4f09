// Mappings of open files and the copies that survive a file cut short under
// one (or, writing, a disk with no room for a page). The bus error such a
// copy raises is caught by a handler installed once: when the system raised
// it for this thread's copy, at an address of the mapping being copied, it
// jumps back to the copy, which reports it; any other bus error (one a
// program sent with kill or tgkill, even while a copy runs, or a fault
// elsewhere) goes on to the handler there was before (by default, the end
// of the program). A handler installed later over this one
// (the terminal's) passes bus errors on to it in the same way.
#include "runtime/files/mapped_view.h"

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace kova::files {

namespace {

thread_local sigjmp_buf* t_copying = nullptr;
// The bytes of the mapping this thread's copy reads or writes.
thread_local uintptr_t t_copy_from = 0, t_copy_to = 0;
struct sigaction g_before;

// A bus error that is not a copy's, as the handler there was before would
// take it. That handler is called, not put back: this one stays for the
// copies to come.
void PassOn(int sig, siginfo_t* info, void* context) {
  if ((g_before.sa_flags & SA_SIGINFO) && g_before.sa_sigaction) return g_before.sa_sigaction(sig, info, context);
  const auto handler = g_before.sa_handler;
  if (handler != SIG_DFL && handler != SIG_IGN) return handler(sig);
  // One sent by another program to a process that ignores it stays ignored.
  if (handler == SIG_IGN && info && info->si_code <= 0) return;
  // As the default would: the end of the program (a fault cannot be
  // ignored). Raised again under the default action; within another
  // handler, which blocks it, it comes when that one returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

// The copy's own fault: raised by the system (a code above zero; those of
// kill, tgkill and sigqueue are zero or below) at a byte being copied.
bool CopysOwn(const siginfo_t* info) {
  if (!info || info->si_code <= 0) return false;
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  return at >= t_copy_from && at < t_copy_to;
}

void OnBusError(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* back = t_copying; back && CopysOwn(info)) {
    t_copying = nullptr;
    // The copy goes on with the signals it had (come through another
    // handler, this one is blocked now, and the jump does not unblock it).
    if (context) pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
    siglongjmp(*back, 1);
  }
  PassOn(sig, info, context);
}

void CatchBusErrors() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnBusError;
    // Not blocked while handled: the jump out leaves the mask as it was.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_before);
  });
}

}  // namespace

namespace {
uint64_t PageSize() {
  static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  return page;
}
uint64_t PageOf(uint64_t off) { return off & ~(PageSize() - 1); }

// The system's large page.
constexpr uint64_t kLargePage = uint64_t{2} << 20;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // the system's number, where the headers are older
#endif

// A shared mapping of [from, from + length) of `fd` at an address as far
// from a multiple of the large page as `from` is, so that the system can
// map a block it keeps in one large page with one entry (one miss of the
// address cache for 2 MiB, not one for each 4 KiB). Where no such address
// can be had, wherever the system puts it. MAP_FAILED when no mapping can
// be made.
void* MapAtLargePage(int fd, uint64_t from, uint64_t length, int prot) {
  const uint64_t span = PageOf(length + PageSize() - 1);
  void* room = ::mmap(nullptr, size_t(span + kLargePage), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return ::mmap(nullptr, size_t(length), prot, MAP_SHARED, fd, off_t(from));
  const auto start = reinterpret_cast<uintptr_t>(room);
  const uintptr_t skew = uintptr_t(from % kLargePage);
  const uintptr_t at = ((start - skew + kLargePage - 1) & ~uintptr_t(kLargePage - 1)) + skew;
  void* p = ::mmap(reinterpret_cast<void*>(at), size_t(length), prot, MAP_SHARED | MAP_FIXED, fd, off_t(from));
  if (at > start) ::munmap(room, at - start);
  ::munmap(reinterpret_cast<void*>(at + span), start + kLargePage - at);
  if (p == MAP_FAILED) ::munmap(reinterpret_cast<void*>(at), size_t(span));
  return p;
}

// A block of the file mapped writable at an address that is a multiple of
// the large page, asked to be kept in large pages (a hint: where the
// system keeps small pages, nothing changes but the count of faults).
// MAP_FAILED when no mapping can be made.
void* MapAligned(int fd, uint64_t from) {
  void* p = MapAtLargePage(fd, from, kLargePage, PROT_READ | PROT_WRITE);
  if (p == MAP_FAILED) return MAP_FAILED;
  ::madvise(p, size_t(kLargePage), MADV_HUGEPAGE);
  // Its first page made now, as a large page for the whole block: a record
  // across from the block before is written into it with a call, which
  // would otherwise make that page a small one (and the block small pages).
  // A hint too: where it fails the first copy makes the page.
  ::madvise(p, size_t(PageSize()), kPopulateWrite);
  return p;
}
}  // namespace

namespace {
#if defined(__linux__) && !defined(SYS_cachestat)
#define SYS_cachestat 451  // the system's number, where the headers are older
#endif
#ifdef SYS_cachestat
// How many of the pages of [off, off + n) of `fd` the system holds in
// memory; -1 where it cannot tell.
int64_t PagesHeld(int fd, uint64_t off, uint64_t n) {
  struct {
    uint64_t off, len;
  } range{off, n};
  struct {
    uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } st{};
  if (::syscall(SYS_cachestat, fd, &range, &st, 0) != 0) return -1;
  return int64_t(st.cache);
}

// A file read through a view without read-ahead takes a page from the disk
// at each read that lands where the system no longer holds the file, one
// page at a time. Where it holds most of the file (just written or read,
// with some blocks let go of to make room for other work), the blocks it
// let go of are asked for now, in whole blocks, and come back while the
// first reads go on. A file mostly not in memory is left to be read where
// its reads land. A hint: nothing changes where the system cannot tell.
void AskForLostBlocks(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
  const uint64_t size = uint64_t(st.st_size), pages = (size + PageSize() - 1) / PageSize();
  const int64_t held = PagesHeld(fd, 0, size);
  if (held < 0 || uint64_t(held) >= pages || uint64_t(held) < pages / 2) return;
  const uint64_t block_pages = kLargePage / PageSize();
  for (uint64_t off = 0; off < size; off += kLargePage) {
    const uint64_t n = std::min(kLargePage, size - off);
    const int64_t in = PagesHeld(fd, off, n);
    if (in >= 0 && uint64_t(in) < std::min(block_pages, (n + PageSize() - 1) / PageSize()))
      (void)::posix_fadvise(fd, off_t(off), off_t(n), POSIX_FADV_WILLNEED);
  }
}
#else
void AskForLostBlocks(int) {}
#endif
}  // namespace

const uint8_t* MapForReading(int fd, uint64_t length) {
  if (length == 0) return nullptr;
  void* p = MapAtLargePage(fd, 0, length, PROT_READ);
  if (p == MAP_FAILED) return nullptr;
  // Records are read where their keys point: nothing to read ahead.
  ::madvise(p, size_t(length), MADV_RANDOM);
  AskForLostBlocks(fd);
  CatchBusErrors();
  return static_cast<const uint8_t*>(p);
}

uint8_t* MapForWriting(int fd, uint64_t length) {
  if (length == 0) return nullptr;
  void* p = ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  // Pages are read and written where the trees lead: nothing to read ahead.
  ::madvise(p, size_t(length), MADV_RANDOM);
  CatchBusErrors();
  return static_cast<uint8_t*>(p);
}

void UnmapView(const uint8_t* view, uint64_t length) {
  if (view) ::munmap(const_cast<uint8_t*>(view), size_t(length));
}

namespace {
// This thread's bus errors in the n bytes at `mapped` jump back to `back`
// until Disarm. The sigsetjmp stays in the caller's own body: a jump may
// only return to a frame that is still there.
[[gnu::always_inline]] inline void Arm(sigjmp_buf& back, const uint8_t* mapped, size_t n) {
  t_copy_from = reinterpret_cast<uintptr_t>(mapped);
  t_copy_to = t_copy_from + n;
  t_copying = &back;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
[[gnu::always_inline]] inline void Disarm() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copying = nullptr;
}

// Runs `copy` of the n bytes of a mapping at `mapped` with this thread's
// bus errors there caught: false when one stopped it.
template <typename Copy>
bool Guarded(const uint8_t* mapped, size_t n, Copy&& copy) {
  sigjmp_buf back;
  if (sigsetjmp(back, 0) != 0) return false;
  Arm(back, mapped, n);
  copy();
  Disarm();
  return true;
}
}  // namespace

// Guarded's form spelt out: a record's read takes this on every get, and
// a function that calls sigsetjmp is never inlined, so one call less.
bool CopyFromMapping(const uint8_t* from, uint8_t* to, size_t n) {
  sigjmp_buf back;
  if (sigsetjmp(back, 0) != 0) return false;
  Arm(back, from, n);
  std::memcpy(to, from, n);
  Disarm();
  return true;
}

bool CopyToMapping(uint8_t* to, const uint8_t* from, size_t n) {
  return Guarded(to, n, [&] { std::memcpy(to, from, n); });
}

uint8_t* MapForAppending(int fd, uint64_t off, uint64_t n) {
  if (n == 0) return nullptr;
  const uint64_t from = PageOf(off), length = off + n - from;
  void* p = length == kLargePage && from % kLargePage == 0 ? MapAligned(fd, from)
                                                           : ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE,
                                                                    MAP_SHARED, fd, off_t(from));
  if (p == MAP_FAILED) return nullptr;
  CatchBusErrors();
  return static_cast<uint8_t*>(p) + (off - from);
}

void UnmapWindowAt(uint8_t* at, uint64_t off, uint64_t n) {
  if (!at) return;
  const uint64_t from = PageOf(off);
  ::munmap(at - (off - from), size_t(off + n - from));
}

void ReadyForAppending(uint8_t* at, uint64_t n) {
  const auto start = reinterpret_cast<uintptr_t>(at);
  const uintptr_t from = uintptr_t(PageOf(start));
  // A file cut short meanwhile makes it fail (no signal): the copies find out.
  (void)::madvise(reinterpret_cast<void*>(from), size_t(start + n - from), kPopulateWrite);
}

bool AppendToMapping(uint8_t* to, const uint8_t* from, size_t n) {
  if (n == 0) return true;
  return Guarded(to, n, [&] {
    std::memcpy(to + 1, from + 1, n - 1);
    // The first byte only once the others are in (a record's state byte
    // makes its slot).
    std::atomic_signal_fence(std::memory_order_seq_cst);
    *static_cast<volatile uint8_t*>(to) = from[0];
  });
}

}  // namespace kova::files
