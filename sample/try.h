// Returns the status of an expression from the enclosing function when it
// is not OK: the generator's steps stop at the first failure of a file.
#pragma once

#define KOVA_TRY(expr)                           \
  do {                                           \
    if (::kova::Status s_ = (expr); !s_.ok()) return s_; \
  } while (0)
