#include "module/signals.h"

#include <chrono>

#include "module/python.h"

namespace vestrel::py {

Interrupt signal_interrupt() {
    // Signal handlers run only on the main thread; elsewhere this never stops the call.
    return Interrupt([] { return PyErr_CheckSignals() != 0; }, std::chrono::milliseconds(20));
}

}  // namespace vestrel::py
