#pragma once

// The store's tests and benchmarks reach the connection behind a Store through this helper
// alone, so that the public class hands raw SQL to nobody else.

#include "store/internal/db.h"
#include "store/store.h"

namespace zandoric::store {

class StoreTestHelper {
 public:
  static Db& DbOf(Store& s) { return s.db(); }
};

}  // namespace zandoric::store
