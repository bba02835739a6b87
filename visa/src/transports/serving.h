// Which session's write or clear the current thread is serving: the origin that replies
// queued meanwhile carry, so that a read of another session's reply shows.
#pragma once

#include "visa/visa.h"

namespace visasim::detail {

extern thread_local ViSession serving;

class Serving {
 public:
  explicit Serving(ViSession vi) : saved_(serving) { serving = vi; }
  ~Serving() { serving = saved_; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  ViSession saved_;
};

}  // namespace visasim::detail
