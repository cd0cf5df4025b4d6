#pragma once
/// The interrupt of a Python call: Ctrl-C reaches a long call while it holds the
/// interpreter lock.
#include "common/interrupt.h"

namespace vestrel::py {

/// An Interrupt that runs Python's pending signal handlers (PyErr_CheckSignals) about
/// every 20 ms of work and stops when one raised; that exception (KeyboardInterrupt for
/// Ctrl-C) is then set. Create one per call, on the calling thread.
Interrupt signal_interrupt();

}  // namespace vestrel::py
