"""The time a compilation has run: the layout stage starts the clock, and the optimization stage
may spend on resynthesis as long as the stages before it took (a compilation whose layout
search took seconds can afford as much for its optimization)."""
from __future__ import annotations

import time

from qiskit.transpiler.basepasses import AnalysisPass

STARTED = "vestrel_layout_started"


class StartClock(AnalysisPass):
    """Records when the layout stage began (property "vestrel_layout_started")."""

    def run(self, dag):
        self.property_set[STARTED] = time.perf_counter()


def elapsed(property_set) -> float:
    """Seconds since the layout stage began; 0 where no clock was started."""
    started = property_set[STARTED]
    return 0.0 if started is None else max(0.0, time.perf_counter() - started)
