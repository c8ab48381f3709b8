"""Output files written as the ``fourstream`` program writes its ``--output``: the target is
checked before anything is computed and again before the rename, the data go to a unique
temporary file (``mkstemp``) in the target's folder, and the temporary is renamed over the
target only when complete, so that the target is either the old file or the whole new one.

Refused targets, with the program's messages ("cannot write PATH: why"): an empty name, a name
ending in '/', a symbolic link (neither followed nor replaced), a directory, a FIFO, a device, a
socket, a file without write permission, a missing or unwritable folder, and an input of the
run (the same file by device and inode, under any name). SIGTERM and SIGHUP while the
temporary exists remove it and end the run (``Signalled``); Ctrl-C (KeyboardInterrupt) removes
it too.
"""

from __future__ import annotations

import os
import signal
import stat
import tempfile
import threading
from collections.abc import Sequence

from . import _core

_CLEANUP_SIGNALS = tuple(getattr(signal, n) for n in ("SIGTERM", "SIGHUP") if hasattr(signal, n))


class Signalled(BaseException):
    """SIGTERM or SIGHUP arrived while an output was being written: the temporary file is gone;
    ``signum`` says which signal (exit status 128 + signum)."""

    def __init__(self, signum: int):
        super().__init__(f"stopped by signal {signum}")
        self.signum = signum


def check_target(path: str, inputs: Sequence[str] = ()) -> int:
    """ValueError unless ``path`` can take a result that is none of ``inputs``; returns the
    permission bits the new file gets (an existing file's, or 0666 less the umask)."""
    path = os.fspath(path)
    _core.check_output_target(path)
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask
    for name in inputs:
        try:
            other = os.stat(name)
        except OSError:
            continue
        if (other.st_dev, other.st_ino) == (st.st_dev, st.st_ino):
            raise ValueError(f"cannot write {path}: it is the input file {os.fspath(name)} (not replaced)")
    return st.st_mode & 0o777


class Output:
    """``with Output(path, inputs) as out:`` write ``out.name``, then ``out.commit()``.

    On entry the target is checked (``check_target``) and the temporary file created; leaving
    without ``commit`` (an error, Ctrl-C, a signal) removes it and leaves the target as it was.
    ``commit`` checks the target again, checks that the temporary name is still the file
    created (not something put in its place), gives it its permission bits and renames it."""

    def __init__(self, path, inputs=()):
        self.path = os.fspath(path)
        self.inputs = tuple(os.fspath(i) for i in inputs)
        self.mode = check_target(self.path, self.inputs)
        self.name: str | None = None
        self._fd: int | None = None
        self._previous: dict = {}

    def __enter__(self) -> "Output":
        folder = os.path.dirname(self.path) or "."
        try:
            fd, self.name = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(self.path) + ".")
        except OSError as e:
            raise ValueError(f"cannot write {self.path}: cannot create a temporary file in {folder}: "
                             f"{e.strerror}") from None
        self._fd = fd   # kept open: at the commit, the name must still be this file
        if threading.current_thread() is threading.main_thread():
            for sig in _CLEANUP_SIGNALS:
                previous = signal.getsignal(sig)
                if previous == signal.SIG_IGN:  # nohup, a background job: stays ignored
                    continue
                self._previous[sig] = previous
                signal.signal(sig, self._on_signal)
        return self

    def _on_signal(self, signum, frame):
        self._remove()
        raise Signalled(signum)

    def _remove(self) -> None:
        if self.name is not None:
            try:
                os.unlink(self.name)
            except OSError:
                pass
            self.name = None

    def commit(self) -> None:
        check_target(self.path, self.inputs)  # what may have appeared under the name meanwhile
        ours, now = os.fstat(self._fd), os.lstat(self.name)
        if not stat.S_ISREG(now.st_mode) or (now.st_dev, now.st_ino) != (ours.st_dev, ours.st_ino):
            raise ValueError(f"cannot write {self.path}: the temporary file {self.name} was replaced while "
                             "it was written (not renamed)")
        try:
            os.chmod(self.name, self.mode)
            os.replace(self.name, self.path)
        except OSError as e:
            raise ValueError(f"cannot write {self.path}: {e.strerror}") from None
        self.name = None

    def __exit__(self, *exc) -> None:
        try:
            if self._fd is not None:
                os.close(self._fd)
                self._fd = None
            self._remove()
        finally:
            for sig, previous in self._previous.items():
                signal.signal(sig, previous)
            self._previous.clear()
