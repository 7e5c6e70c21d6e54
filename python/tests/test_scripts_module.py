"""The scripts' shared module: the seed grammar as turtles reads it, bounded reading, writing a
file whole, and the scripts finding it beside them once installed under their own names."""

import os
import shutil
import stat
import subprocess
import sys

import pytest

from conftest import EXAMPLE, SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "scripts"))
import turtles_scripts  # noqa: E402
from turtles_scripts import InputError  # noqa: E402

MODULE = SOURCE_DIR / "scripts" / "turtles_scripts.py"


@pytest.mark.parametrize("text, seeds", [
    ("1-3,7", [1, 2, 3, 7]),
    ("08,009-10,-0", [8, 9, 10, 0]),
    ("1_000,+5,+0_07-8", [1000, 5, 7, 8]),
    ("-2--1,5", [-2, -1, 5]),
    ("9223372036854775806-9223372036854775807", [9223372036854775806, 9223372036854775807]),
    ("-9223372036854775808", [-9223372036854775808]),
])
def test_seed_lists_read_as_turtles_reads_a_seed(text, seeds):
    assert turtles_scripts.seed_list(text) == seeds


@pytest.mark.parametrize("text, message", [
    ("1\n2", r"$'1\n2' is not a seed or a range of seeds"),
    ("1,,2", "'' is not a seed or a range of seeds"),
    ("1 2", r"1\ 2 is not a seed or a range of seeds"),
    ("_1", "_1 is not a seed"),
    ("0x10", "0x10 is not a seed"),
    ("١", "is not a seed"),  # a digit of another script is no digit of turtles'
    ("3-1", "the seed range 3-1 counts down"),
    ("1-1000001", "the seed range 1-1000001 is too long"),
    ("-500000-500000", "the seed range -500000-500000 is too long"),
    ("1,2,1-3", "seed 1 is given twice"),
    ("9223372036854775808", "seed 9223372036854775808 is outside the seeds' range"),
    ("0--9223372036854775809", "seed -9223372036854775809 is outside"),
])
def test_seed_lists_refused_say_why(text, message):
    with pytest.raises(InputError) as caught:
        turtles_scripts.seed_list(text)
    assert message in str(caught.value)


def test_counts_and_the_command_line_the_sweep_reads():
    assert turtles_scripts.count_value("generations", "1_000") == 1000
    for text, message in [("0", "generations must be a positive integer, not '0'"),
                          ("-3", "must be a positive integer"),
                          (" 2", "must be a positive integer, not ' 2'"),
                          ("99999999999999999999", "must be at most 9223372036854775807")]:
        with pytest.raises(InputError) as caught:
            turtles_scripts.count_value("generations", text)
        assert message in str(caught.value), text

    def shared(*args):
        return subprocess.run([sys.executable, str(MODULE), *args], capture_output=True,
                              text=True, timeout=30)
    listed = shared("seeds", "+3,1-2")
    assert (listed.returncode, listed.stdout) == (0, "3\n1\n2\n")
    refused = shared("seeds", "2-1")
    assert (refused.returncode, refused.stdout) == (2, "the seed range 2-1 counts down\n")
    assert shared("count", "--jobs", "x").returncode == 2
    assert shared("nonsense").returncode == 2


def test_write_whole_replaces_only_a_file_and_keeps_its_mode(tmp_path):
    target = tmp_path / "out.txt"
    target.write_text("old")
    target.chmod(0o600)
    link = tmp_path / "link.txt"
    link.symlink_to(target.name)
    turtles_scripts.write_whole("new ☃", link)
    assert link.is_symlink(), "the link still names the file"
    assert target.read_text(encoding="utf-8") == "new ☃"
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    with pytest.raises(IsADirectoryError):
        turtles_scripts.write_whole(b"x", tmp_path)
    assert sorted(path.name for path in tmp_path.iterdir()) == ["link.txt", "out.txt"]


def test_write_whole_leaves_the_old_file_when_the_write_fails(tmp_path, monkeypatch):
    target = tmp_path / "out.txt"
    target.write_bytes(b"whole")

    def fail(*_):
        raise OSError(28, "No space left on device")
    monkeypatch.setattr(turtles_scripts.os, "replace", fail)
    with pytest.raises(OSError):
        turtles_scripts.write_whole(b"half", target)
    assert target.read_bytes() == b"whole"
    assert [path.name for path in tmp_path.iterdir()] == ["out.txt"], "no part file is left"


def test_read_bytes_refuses_a_device_and_a_file_past_its_bound(tmp_path, monkeypatch):
    with pytest.raises(InputError, match="not a file of text"):
        turtles_scripts.read_bytes("/dev/zero")
    with pytest.raises(InputError, match="cannot read"):
        turtles_scripts.read_bytes(tmp_path / "absent")
    big = tmp_path / "big"
    big.write_bytes(b"x" * 1000)
    monkeypatch.setattr(turtles_scripts, "memory_available", lambda: 8 * 999)
    with pytest.raises(InputError, match="too large to read: 1000 bytes"):
        turtles_scripts.read_bytes(big)
    monkeypatch.setattr(turtles_scripts, "memory_available", lambda: 8 * 1000)
    assert turtles_scripts.read_bytes(big) == b"x" * 1000


def test_installed_scripts_find_the_module_beside_them(tmp_path):
    """As `cmake --install` lays them out: renamed, and reached through a link elsewhere."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    shutil.copy(MODULE, bin_dir)
    for script in ["plot", "lineage", "phylogeny", "landscape"]:
        installed = bin_dir / f"turtles-{script}"
        shutil.copy(SOURCE_DIR / "scripts" / script, installed)
        (tmp_path / script).symlink_to(installed)
        for program in [installed, tmp_path / script]:
            shown = subprocess.run([str(program), "--help"], capture_output=True, text=True,
                                   cwd=tmp_path, timeout=60)
            assert shown.returncode == 0, (program, shown.stderr)
    lab = bin_dir / "turtles-lab"
    lab.write_text("#!/bin/sh\n")
    lab.chmod(0o755)
    assert turtles_scripts.lab_program(bin_dir / "turtles-sweep") == str(lab)
    os.unlink(lab)


def test_compressed_outputs_read_as_their_text_and_a_torn_last_member_is_lost(lab):
    names = ["stats.csv", "best.jsonl", "phylogeny.csv"]
    for suffix in ["", ".gz", ".zst"]:
        lab(EXAMPLE, "run", "--generations", "30", "--seed", "3", "--stats", "stats.csv" + suffix,
            "--best", "best.jsonl" + suffix, "--phylogeny", "phylogeny.csv" + suffix)
    for name in names:
        plain = turtles_scripts.read_bytes(lab.dir / name)
        for suffix in [".gz", ".zst"]:
            path = lab.dir / (name + suffix)
            text = turtles_scripts.read_bytes(path)
            if name == "stats.csv":  # but for the CPU time
                assert ([line.rsplit(b",", 1)[0] for line in text.splitlines()]
                        == [line.rsplit(b",", 1)[0] for line in plain.splitlines()]), path
            else:
                assert text == plain, path
    # A kill in the middle of the last generation's member loses that generation alone.
    for suffix in [".gz", ".zst"]:
        best = (lab.dir / ("best.jsonl" + suffix)).read_bytes()
        torn = lab.dir / ("torn.jsonl" + suffix)
        torn.write_bytes(best[:-5])
        lines = turtles_scripts.read_bytes(torn).splitlines()
        assert lines == turtles_scripts.read_bytes(lab.dir / "best.jsonl").splitlines()[:-1]
    wrong = lab.dir / "plain.csv.gz"
    wrong.write_bytes(b"generation\n0\n")
    with pytest.raises(InputError, match="is not what its name says"):
        turtles_scripts.read_bytes(wrong)


@pytest.mark.parametrize("v2", [True, False])
def test_the_memory_bound_is_the_least_room_of_the_processs_cgroups(tmp_path, monkeypatch, v2):
    limit, usage = (("memory.max", "memory.current") if v2 else
                    ("memory.limit_in_bytes", "memory.usage_in_bytes"))
    mount = tmp_path / "cgroup"
    own = mount / "job" / "step"
    own.mkdir(parents=True)
    # Room 600 in the process's own cgroup, 50 in its parent's, none bound at the mount's root.
    (own / limit).write_text("1000\n")
    (own / usage).write_text("400\n")
    (own.parent / limit).write_text("500\n")
    (own.parent / usage).write_text("450\n")
    (mount / limit).write_text("max\n" if v2 else "9223372036854771712\n")
    (mount / usage).write_text("1000\n")
    cgroup = tmp_path / "self_cgroup"
    cgroup.write_text("0::/job/step\n" if v2 else "4:memory:/job/step\n1:cpu:/\n")
    mountinfo = tmp_path / "mountinfo"
    fs = "cgroup2 cgroup2 rw" if v2 else "cgroup cgroup rw,memory"
    mountinfo.write_text(f"30 20 0:26 / /proc rw - proc proc rw\n"
                         f"31 20 0:27 / {mount} rw,nosuid shared:9 - {fs}\n")
    assert turtles_scripts._cgroup_room(str(cgroup), str(mountinfo)) == 50
    # The cgroup's room binds below MemAvailable; no cgroup leaves MemAvailable alone.
    monkeypatch.setattr(turtles_scripts, "_cgroup_room", lambda: 50)
    assert turtles_scripts.memory_available() == 50
    monkeypatch.setattr(turtles_scripts, "_cgroup_room", lambda: None)
    assert turtles_scripts.memory_available() > 50
