#include "bench/turns.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace bench {
namespace {

int turns_fd = -1;

constexpr char kGo = 'g';

// What may be asked for after a turn of kind `turn`.
bool Follows(Ask turn, Ask next) {
  switch (turn) {
    case Ask::kAdd:
    case Ask::kDurable:
      return next == Ask::kDurable || next == Ask::kRest || next == Ask::kClosed;
    case Ask::kRest:
      return next == Ask::kClosed;
    default:
      return false;
  }
}

}  // namespace

void SetTurnsFd(int fd) { turns_fd = fd; }

bool TakeTurn(Ask ask) {
  if (turns_fd < 0) return true;
  const char c = static_cast<char>(ask);
  ssize_t k;
  while ((k = send(turns_fd, &c, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (k != 1) return false;
  char go = 0;
  while ((k = recv(turns_fd, &go, 1, 0)) < 0 && errno == EINTR) {
  }
  return k == 1 && go == kGo;
}

std::vector<size_t> RoundOrder(size_t stores, size_t round) {
  std::vector<size_t> row(stores);
  if (stores == 0) return row;
  // The first row: 0, 1, n-1, 2, n-2, ...; row r adds r to each, modulo n.
  // With an odd n the rows are balanced only together with their mirrors,
  // which follow as rows n..2n-1.
  const size_t period = stores % 2 == 0 ? stores : 2 * stores, r = round % period;
  size_t lo = 1, hi = stores - 1;
  for (size_t j = 0; j < stores; ++j) {
    const size_t first = j == 0 ? 0 : (j % 2 == 1 ? lo++ : hi--);
    row[j] = (first + r) % stores;
  }
  if (r >= stores) std::reverse(row.begin(), row.end());
  return row;
}

void GiveTurns(const std::vector<TurnTaker*>& takers) {
  std::vector<Ask> at(takers.size());  // what each asked for last
  auto end = [&](size_t i, bool broke) {
    takers[i]->End(broke);
    at[i] = Ask::kClosed;
  };
  // Takes what the child asked for first, or ends it.
  auto first = [&](size_t i) {
    at[i] = takers[i]->Wait();
    if (at[i] != Ask::kAdd) end(i, at[i] != Ask::kClosed);
  };
  // One turn of child i: its go, then what it asks for next.
  auto give = [&](size_t i) {
    const Ask turn = at[i];
    at[i] = takers[i]->Go() ? takers[i]->Wait() : Ask::kClosed;
    if (at[i] == Ask::kClosed) end(i, false);
    else if (!Follows(turn, at[i])) end(i, true);
  };
  // Every child started and waiting before the first turn is given.
  for (size_t i = 0; i < takers.size(); ++i) first(i);
  for (size_t i = 0; i < takers.size(); ++i)
    if (at[i] == Ask::kAdd) give(i);
  for (size_t round = 0;; ++round) {
    std::vector<size_t> in;
    for (size_t i = 0; i < takers.size(); ++i)
      if (at[i] == Ask::kDurable) in.push_back(i);
    if (in.empty()) break;
    for (size_t j : RoundOrder(in.size(), round)) give(in[j]);
  }
  for (size_t i = takers.size(); i-- > 0;)
    if (at[i] == Ask::kRest) give(i);
  for (size_t i = 0; i < takers.size(); ++i)
    if (at[i] != Ask::kClosed) end(i, true);
}

}  // namespace bench
