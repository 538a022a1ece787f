/*
 * Sets the flag before making the eventfd readable, so a woken waiter sees the request; repeats
 * return early.
 */
#include "net/stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace net {

Stop::Stop() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Stop::Request() {
  if (requested_.exchange(true, std::memory_order_acq_rel)) return;
  if (event_.valid()) {
    const uint64_t one = 1;
    (void)!::write(event_.get(), &one, sizeof one);
  }
}

}  // namespace net
