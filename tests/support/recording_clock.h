// A clock for tests of waits and retries: it records the waits asked of it
// and returns at once (install it with platform::ScopedClock).
#pragma once

#include <vector>

#include "vault_core/platform/clock.h"

class RecordingClock : public platform::Clock {
 public:
  void sleep_ms(unsigned ms) override { waits.push_back(ms); }
  // The waits asked for, in milliseconds, in order.
  std::vector<unsigned> waits;
};
