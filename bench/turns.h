// The turns recfile_bench gives the stores' programs. It starts them all at
// once; each runs its batch add alone, one after the other; then their
// durable adds are handed out block by block (every store's block b before
// any store's block b+1, the order of the stores changing from block to
// block), so that every store's durable adds are timed at the same moments
// of the disk, whose sync time moves by a factor of two from minute to
// minute; then each runs the rest of its phases alone, one after the other
// (the last to add the first).
// No phase of one store ever overlaps a phase of another.
//
// A child asks for a turn with one byte on its turns socket (--turns FD):
// the kind of the turn. It waits for the parent's go byte, and its turn
// lasts until it asks for the next one or closes the socket (its exit).
// A child that dies, or fails and ends early, closes the socket: that ends
// its turns.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

// What a child asks for, or kClosed when its socket has closed.
enum class Ask : char { kClosed = 0, kAdd = 'a', kDurable = 'd', kRest = 'r', kOther };

// --- The child's side.

// The socket the turns come on (from --turns); without one every turn is
// given at once, as when a store's program is run by hand.
void SetTurnsFd(int fd);

// Asks for a turn of kind `ask` and waits for it. Returns false when the
// parent has gone (the socket closed): the child should stop.
bool TakeTurn(Ask ask);

// --- The parent's side.

// One child as the parent sees it.
class TurnTaker {
 public:
  virtual ~TurnTaker() = default;
  // Gives the child its go; false when it cannot be reached (it died).
  virtual bool Go() = 0;
  // Waits for what the child asks next (kOther for a byte that is no turn).
  virtual Ask Wait() = 0;
  // Called once when the child's turns are over: it closed its socket, or
  // it `broke` the order of the turns (asked for one out of order, which
  // the parent cannot follow: the child should be ended).
  virtual void End(bool broke) = 0;
};

// The order in which `stores` stores take their blocks in round `round`
// (0-based): the rows of a balanced Latin square, so that over every
// `stores` rounds (twice as many when `stores` is odd) each store comes
// first equally often and follows each other store equally often.
std::vector<size_t> RoundOrder(size_t stores, size_t round);

// Gives `takers` their turns, one turn at a time: first waits for each to
// ask for its batch add; then each takes that turn in order; then the
// durable blocks in rounds (RoundOrder over those still asking for one);
// then each takes its rest turn, in the reverse order: the last to add is
// the first to go on, so that the takers at the end of the list wait least
// between their phases (their files' pages have the least time to leave
// the system's cache). Every taker's End is called before this returns.
void GiveTurns(const std::vector<TurnTaker*>& takers);

}  // namespace bench
