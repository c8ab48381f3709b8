"""A long batch answers Ctrl-C and leaves the pool usable; the interpreter exits cleanly while
a daemon thread is inside a batch."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

# A batch of clear columns at 183 GHz, repeated: each call is long enough to be interrupted.
BATCH = textwrap.dedent("""
    import numpy as np
    import fourstream
    n, nlev = {ncol}, 40
    z = np.linspace(0.0, 20000.0, nlev)[None, :].repeat(n, 0)
    p = 1010.0 * np.exp(-z / 7400.0)
    t = np.maximum(300.0 - 6.5e-3 * z, 200.0)
    v = 15.0 * np.exp(-z / 2000.0)
    def batch(threads):
        return fourstream.columns(p, t, z, v, surface_temperature=295.0, channels=[23.8, 89.0, 183.31],
                                  threads=threads)
""")


def python(code: str, **kw) -> subprocess.Popen:
    env = dict(os.environ, PYTHONFAULTHANDLER="1")
    return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env, **kw)


@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_stops_a_long_batch_and_the_pool_stays_usable(threads):
    code = BATCH.format(ncol=200000) + textwrap.dedent(f"""
        import sys, time
        small = fourstream.columns(p[:4], t[:4], z[:4], v[:4], surface_temperature=295.0, channels=[89.0],
                                   threads={threads})
        print("ready", flush=True)
        try:
            batch({threads})
            print("finished", flush=True)      # 200000 columns: minutes, far beyond the test's wait
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        again = fourstream.columns(p[:4], t[:4], z[:4], v[:4], surface_temperature=295.0, channels=[89.0],
                                   threads={threads})
        assert (again["tb_v"] == small["tb_v"]).all()
        print("usable", flush=True)
    """)
    proc = python(code)
    try:
        assert proc.stdout.readline().strip() == "ready"
        import time
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=20)   # the whole batch would take minutes
    finally:
        proc.kill()
    assert proc.returncode == 0, err
    assert out.split() == ["interrupted", "usable"], (out, err)


def test_the_interpreter_exits_cleanly_while_a_daemon_thread_computes():
    code = BATCH.format(ncol=400) + textwrap.dedent("""
        import threading, time
        def loop(threads):
            while True:
                batch(threads)
        for threads in (1, 2):
            threading.Thread(target=loop, args=(threads,), daemon=True).start()
        time.sleep(0.2)
        print("exiting", flush=True)
    """)
    for attempt in range(8):
        proc = python(code)
        out, err = proc.communicate(timeout=60)
        assert proc.returncode == 0 and out.strip() == "exiting" and "terminate" not in err, (attempt, err)


def test_a_child_forked_while_a_thread_computes_exits_cleanly():
    # The child inherits the parent's count of batches under way, whose threads it does not
    # have: its exit must not wait for them.
    code = BATCH.format(ncol=400) + textwrap.dedent("""
        import os, sys, threading, time
        def loop():
            while True:
                batch(2)
        threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.3)
        pid = os.fork()
        if pid == 0:
            batch(2)
            sys.exit(0)              # atexit handlers run in the child
        deadline = time.time() + 30
        while time.time() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                print("child", os.waitstatus_to_exitcode(status), flush=True)
                break
            time.sleep(0.05)
        else:
            os.kill(pid, 9)
            print("child hung", flush=True)
    """)
    proc = python(code)
    out, err = proc.communicate(timeout=90)
    assert proc.returncode == 0 and out.split() == ["child", "0"], (out, err)
