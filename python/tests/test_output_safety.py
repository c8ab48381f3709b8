"""The scene command and ``--output-dir`` keep the program's ``--output`` promises: a target that
is the input, a link, a FIFO, a socket, a directory, a read-only file, an empty name or a missing
folder is refused before anything is computed (status 1, the program's message) and left as it
was; a run never follows a link or leaves a temporary file; concurrent runs and signals lose
nothing."""

import os
import signal
import socket
import stat
import subprocess
import sys
import time

import numpy as np
import pytest
import xarray as xr

import scene_fixtures as sf

SCENE = [sys.executable, "-m", "fourstream", "scene"]


@pytest.fixture
def folder(tmp_path):
    """A scene file, an existing output and a planted link target, in a folder of their own."""
    sf.scene(nx=3).to_netcdf(tmp_path / "in.nc")
    (tmp_path / "old.nc").write_bytes(b"an existing output")
    (tmp_path / "precious").write_bytes(b"not to be overwritten")
    return tmp_path


def snapshot(folder):
    """Every name in the folder with its kind and, for a regular file, its bytes."""
    out = {}
    for name in sorted(os.listdir(folder)):
        st = os.lstat(folder / name)
        out[name] = (stat.S_IFMT(st.st_mode), (folder / name).read_bytes() if stat.S_ISREG(st.st_mode) else None)
    return out


def make(kind, folder):
    """The output target of a case, made in the folder; returns its name as given."""
    if kind == "input":
        return str(folder / "in.nc")
    if kind == "hard link to the input":
        os.link(folder / "in.nc", folder / "alias.nc")
        return str(folder / "alias.nc")
    if kind == "symbolic link":
        os.symlink(folder / "precious", folder / "link.nc")
        return str(folder / "link.nc")
    if kind == "FIFO":
        os.mkfifo(folder / "fifo.nc")
        return str(folder / "fifo.nc")
    if kind == "socket":
        s = socket.socket(socket.AF_UNIX)
        s.bind(str(folder / "sock.nc"))
        s.close()
        return str(folder / "sock.nc")
    if kind == "directory":
        (folder / "dir.nc").mkdir()
        return str(folder / "dir.nc")
    if kind == "read-only file":
        (folder / "ro.nc").write_bytes(b"read only")
        os.chmod(folder / "ro.nc", 0o444)
        return str(folder / "ro.nc")
    if kind == "empty name":
        return ""
    if kind == "missing folder":
        return str(folder / "nodir" / "o.nc")
    if kind == "name ending in /":
        return str(folder / "x.nc") + "/"
    raise AssertionError(kind)


REFUSED = [
    ("input", "it is the input file"),
    ("hard link to the input", "it is the input file"),
    ("symbolic link", "it is a symbolic link (not followed, not replaced)"),
    ("FIFO", "it is a FIFO (not replaced)"),
    ("socket", "it is a socket (not replaced)"),
    ("directory", "it is a directory"),
    ("read-only file", "it is read-only (not replaced)"),
    ("empty name", "the output file name is empty"),
    ("missing folder", "folder {folder}/nodir: No such file or directory"),
    ("name ending in /", "the name ends in '/'"),
]


@pytest.mark.parametrize("kind, message", REFUSED, ids=[k for k, _ in REFUSED])
def test_the_scene_command_refuses_a_target_before_computing(folder, kind, message):
    target = make(kind, folder)
    before = snapshot(folder)
    r = subprocess.run(SCENE + [str(folder / "in.nc"), "--sensor", "gmi", "--output", target],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 1, r.stderr
    assert message.format(folder=folder) in r.stderr and "Traceback" not in r.stderr, r.stderr
    assert r.stderr.startswith("python -m fourstream scene: error: "), r.stderr
    assert snapshot(folder) == before   # input, existing files and links untouched, no temporary left
    assert "cannot write" in r.stderr or kind == "empty name"


def test_the_bundled_command_refuses_a_target_in_the_output_folder(tmp_path):
    os.symlink(tmp_path / "precious", tmp_path / "tb.nc")
    (tmp_path / "precious").write_bytes(b"keep")
    os.mkfifo(tmp_path / "tb_map.png")
    before = snapshot(tmp_path)
    r = subprocess.run([sys.executable, "-m", "fourstream", "--size", "2", "--output-dir", str(tmp_path)],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 1 and "it is a symbolic link (not followed, not replaced)" in r.stderr, r.stderr
    assert "Traceback" not in r.stderr
    assert snapshot(tmp_path) == before


def run_scene(folder, out, *extra, **kw):
    return subprocess.Popen(SCENE + [str(folder / "in.nc"), "--sensor", "gmi", "--output", str(out), "--workers",
                                     "1", "--quiet", *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, **kw)


def test_two_runs_into_one_output_both_complete_and_follow_no_planted_link(folder):
    # A link planted where a fixed temporary name would be: never followed.
    os.symlink(folder / "precious", folder / "out.nc.part")
    first, second = run_scene(folder, folder / "out.nc"), run_scene(folder, folder / "out.nc")
    for p in (first, second):
        out, err = p.communicate(timeout=300)
        assert p.returncode == 0, err
    assert (folder / "precious").read_bytes() == b"not to be overwritten"
    assert os.path.islink(folder / "out.nc.part")
    with xr.open_dataset(folder / "out.nc") as got:
        assert np.isfinite(got["brightness_temperature"].values).all()
    leftovers = [n for n in os.listdir(folder) if n.startswith(".out.nc.")]
    assert not leftovers


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT])
def test_a_signal_removes_the_temporary_and_keeps_the_old_output(tmp_path, sig):
    sf.scene(nx=3).to_netcdf(tmp_path / "in.nc")
    big = xr.concat([sf.scene(nx=40)] * 60, dim="y").transpose("y", "x", "level").assign_coords(y=np.arange(60.0))
    big.to_netcdf(tmp_path / "big.nc")
    (tmp_path / "out.nc").write_bytes(b"old output")
    p = subprocess.Popen(SCENE + [str(tmp_path / "big.nc"), "--sensor", "gmi", "--output", str(tmp_path / "out.nc"),
                                  "--workers", "1", "--chunks", "40", "--quiet"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.time() + 120
        while not any(n.startswith(".out.nc.") for n in os.listdir(tmp_path)):
            assert p.poll() is None, p.communicate()
            assert time.time() < deadline, "no temporary file appeared"
            time.sleep(0.05)
        p.send_signal(sig)
        out, err = p.communicate(timeout=60)
    finally:
        p.kill()
    assert p.returncode == 128 + sig if sig != signal.SIGINT else p.returncode == 130, (p.returncode, err)
    assert (tmp_path / "out.nc").read_bytes() == b"old output"
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".out.nc.")]


def test_a_temporary_replaced_while_written_is_not_renamed(tmp_path):
    from fourstream._output import Output
    (tmp_path / "out.nc").write_bytes(b"old")
    (tmp_path / "elsewhere").write_bytes(b"not ours")
    with pytest.raises(ValueError, match="was replaced while it was written"):
        with Output(tmp_path / "out.nc") as out:
            os.unlink(out.name)
            os.symlink(tmp_path / "elsewhere", out.name)
            out.commit()
    assert (tmp_path / "out.nc").read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["elsewhere", "out.nc"]


def test_an_output_keeps_the_targets_permissions(tmp_path):
    from fourstream._output import Output
    (tmp_path / "out.nc").write_bytes(b"old")
    os.chmod(tmp_path / "out.nc", 0o640)
    with Output(tmp_path / "out.nc") as out:
        with open(out.name, "wb") as f:
            f.write(b"new")
        out.commit()
    assert (tmp_path / "out.nc").read_bytes() == b"new"
    assert stat.S_IMODE(os.stat(tmp_path / "out.nc").st_mode) == 0o640
