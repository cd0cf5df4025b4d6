"""Ctrl-C during calls that run long at the caller's request.

Each case runs in a child process that starts one such call; the parent sends SIGINT
once the call is under way (a thread of this process could not run while the call
holds the interpreter lock). The call must raise KeyboardInterrupt promptly, the
routing workers must be stopped and joined, and the objects must stay usable.
"""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

SETUP = textwrap.dedent(
    """
    import signal
    import sys

    # A shell that starts jobs in the background (as CI may) makes them ignore SIGINT,
    # and Python then installs no KeyboardInterrupt handler: install it as a terminal would.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    import vestrel_catalog as vc
    import vestrel_native as vn

    HUGE = 2**62
    line = [(0, 1), (1, 2), (2, 3)]
    dists = [[abs(a - b) for b in range(4)] for a in range(4)]
    router = vn.CircuitRouting()
    circuit = [(0, (0, 3)), (0, (1, 2)), (0, (3, 0))] * 20
    perm = vn.PermutationSynthesis(**vc.permutation_args(["permutation_sb3_8qL_v1"]))
    # A model description that can never finish a rollout (every action a SWAP of a
    # qubit with itself) under a step limit that never ends it.
    stuck_args = vc.permutation_args(["permutation_sb3_8qL_v1"])
    stuck_args["model_info"][0]["default_n_steps"] = str(HUGE)
    stuck_args["cmap"]["permutation_sb3_8qL_v1"] = [(k, k) for k in range(7)]
    stuck = vn.PermutationSynthesis(**stuck_args)
    linear = vn.LinearFunctionSynthesis()
    clifford = vn.CliffordSynthesis(**vc.clifford_args(["mc_ft_3qL_v2"]))
    pauli = vn.PauliSynthesis(**vc.pauli_args(["pauli_network_4q_L_4"]))
    identity = bytes(int(r == c) for r in range(8) for c in range(8))
    reversed8 = [7, 6, 5, 4, 3, 2, 1, 0]
    calls = {
        "route": lambda: router.route(circuit, HUGE, line, dists, {}, ["n_cnots"], 4),
        "transpile": lambda: router.transpile(
            circuit, 2, HUGE, HUGE, 1, [[0, 1, 2, 3]], line, dists, {}, ["n_cnots"], 4, HUGE
        ),
        "permutation": lambda: perm.run("permutation_sb3_8qL_v1", HUGE, reversed8),
        "permutation_step_limit": lambda: stuck.synthesize("permutation_sb3_8qL_v1", reversed8),
        "linear_function": lambda: linear.run(0, HUGE, [1, 0, 0, 0, 1, 0, 1, 0, 1]),
        "clifford": lambda: clifford.run("mc_ft_3qL_v2", HUGE, [9, 1, 0, 8, 9, 0, 0, 0, 9]),
        "pauli": lambda: pauli.run("pauli_network_4q_L_4", HUGE, identity, ["-IIZZ", "XYZI"]),
    }
    """
)

CHILD = SETUP + textwrap.dedent(
    """
    call = calls[sys.argv[1]]
    print("started", flush=True)
    try:
        call()
        print("returned", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    # The objects are unchanged: a short call still works.
    print(router.route([(0, (0, 1))], 2, line, dists, {}, ["n_cnots"], 4)[0], flush=True)
    """
)


@pytest.mark.parametrize(
    "case",
    [
        "route",
        "transpile",
        "permutation",
        "permutation_step_limit",
        "linear_function",
        "clifford",
        "pauli",
    ],
)
def test_ctrl_c_interrupts_a_long_call(case):
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, case],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(0.5)  # well inside the call, which would run for ages
        assert child.poll() is None, "the call ended by itself"
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = child.communicate(timeout=10)  # generous: this is not a timing test
        assert time.monotonic() - sent < 10
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    assert out.split("\n")[:2] == ["interrupted", "[(0, (0, 1))]"], (out, err)
    assert "PanicException" not in err and "Panic error" not in err, err


@pytest.mark.skipif(os.name != "posix", reason="signals")
def test_other_signal_handlers_are_raised_as_they_are():
    # The check runs Python's own handlers: one that raises another exception ends the
    # call with that exception, not with KeyboardInterrupt.
    script = SETUP + textwrap.dedent(
        """
        import signal

        class Stop(Exception):
            pass

        def handler(signum, frame):
            raise Stop("from the handler")

        signal.signal(signal.SIGUSR1, handler)
        print("started", flush=True)
        try:
            calls["clifford"]()
        except Stop as e:
            print("stopped:", e, flush=True)
        """
    )
    child = subprocess.Popen(
        [sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(0.5)
        child.send_signal(signal.SIGUSR1)
        out, err = child.communicate(timeout=10)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    assert out.strip() == "stopped: from the handler", (out, err)
