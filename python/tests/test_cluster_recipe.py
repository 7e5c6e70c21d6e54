"""The lab README's Slurm job script for long runs, run as Slurm would run one array task: stopped
by the SIGTERM that --signal sends before the time limit, then submitted again, it ends in the
statistics of the run never stopped."""

import json
import os
import pathlib
import re
import signal
import subprocess
import time

import pandas

from conftest import EXAMPLE, SOURCE_DIR, program, program_environment, without_clock


def job_script():
    guide = (SOURCE_DIR / "lab" / "README.md").read_text()
    (script,) = [block for block in re.findall(r"^```bash\n(.*?)^```$", guide,
                                                re.MULTILINE | re.DOTALL) if "#SBATCH" in block]
    # A shorter run of the example's size, so that the test takes a second.
    return script.replace("--generations 1000000", f"--generations {GENERATIONS}")


GENERATIONS = 30000


def test_the_job_script_stops_at_the_signal_and_goes_on_when_submitted_again(tmp_path, lab):
    (tmp_path / "configs").mkdir()
    (tmp_path / "configs" / "medium.json").write_text(json.dumps(EXAMPLE))
    (tmp_path / "job.sh").write_text(job_script())
    lab_dir = pathlib.Path(program("TURTLES_LAB_BINARY")).parent
    environment = dict(program_environment(), SLURM_ARRAY_TASK_ID="5",
                       PATH=f"{lab_dir}:{os.environ['PATH']}")
    run_dir = tmp_path / "runs" / "seed-5"

    job = subprocess.Popen(["bash", str(tmp_path / "job.sh")], cwd=tmp_path, env=environment,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # Slurm's signal comes once the run is under way: after some rows.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and job.poll() is None:
            stats = run_dir / "stats.csv"
            if stats.exists() and stats.read_text().count("\n") > 3:
                break
            time.sleep(0.01)
        job.send_signal(signal.SIGTERM)
        out, err = job.communicate(timeout=60)
    finally:
        if job.poll() is None:
            job.kill()
            job.wait()
    assert job.returncode == 143, err
    assert (run_dir / "run.ckpt").exists() and not (run_dir / "outcome").exists()
    assert "To go on: turtles-lab resume run.ckpt" in err

    again = subprocess.run(["bash", str(tmp_path / "job.sh")], cwd=tmp_path, env=environment,
                           capture_output=True, text=True, timeout=120)
    assert again.returncode == 0, again.stderr
    assert (run_dir / "outcome").read_text() == "0\n"
    expected = lab.statistics(EXAMPLE, 5, GENERATIONS, every=100)
    pandas.testing.assert_frame_equal(without_clock(pandas.read_csv(run_dir / "stats.csv")),
                                      without_clock(expected))
    # A third submission finds the task done and runs nothing.
    third = subprocess.run(["bash", str(tmp_path / "job.sh")], cwd=tmp_path, env=environment,
                           capture_output=True, text=True, timeout=60)
    assert (third.returncode, third.stderr) == (0, "")
