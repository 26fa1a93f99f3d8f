"""The reference update's reading passes against their physical minimum, one column per build.

    python3 bench/update_minimum.py BUILD [BUILD ...]     (e.g. a build before and build/host)

Installs the reference update of bench/update_speed.py (same inputs, same seed) with each build
and takes each stage's device time from vela-sim --log-times. The physical minimum of a stage is
the bytes it must move over the card's bus: 4 data lines at the 40 MHz card clock, 20 MB/s
(bench/storage_throughput.md): the CRC pass reads the DfuSe file once, the compare pass the
element's bytes once, the unpacking reads the archive once and writes every file's bytes once.
Card busy time, commands and computation are above it. Figures only: nothing passes or fails.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_speed  # noqa: E402

BUS_BYTES_PER_S = 4 * 40e6 / 8

# (label, first line, last line) as in update_speed.STAGES
STAGES = [
    ("CRC pass", r"Stage 2, progress 0", r"Stage 3, progress 0"),
    ("compare pass", r"Stage 4, progress 0", r"Starting 917 NWP"),
    ("resource unpacking", r"Stage 11, progress 0", r"Stage 12, progress 100"),
]


def package_bytes(build, root):
    """Sizes the minimum counts, from a package made by the build's own vela-pkg."""
    b = os.path.abspath(build)
    out = f"{root}/sizes"
    subprocess.run([f"{b}/tools/vela-pkg/vela-pkg", "--out", out,
                    "--stage", f"{root}/in/stage.bin",
                    "--firmware", f"{root}/in/firmware.bin", "--address", "0x08000000",
                    "--917-fw", f"{root}/in/917_fw.rps", "--917-nwp", f"{root}/in/917_nwp.rps",
                    "--resources", f"{root}/in/resources", "--timestamp", "1766534400"],
                   check=True, stdout=subprocess.DEVNULL)
    pkg = f"{out}/update/vela-update"
    dfu = os.path.getsize(f"{pkg}/firmware.dfu")
    archive = os.path.getsize(f"{pkg}/resources.tar")
    files = sum(os.path.getsize(os.path.join(d, f))
                for d, _, names in os.walk(f"{root}/in/resources") for f in names)
    shutil.rmtree(out)
    element = os.path.getsize(f"{root}/in/firmware.bin")
    return [dfu, element, archive + files]


def main():
    builds = sys.argv[1:]
    if not builds:
        sys.exit(__doc__)
    root = tempfile.mkdtemp(prefix="vela-update-minimum-")
    try:
        update_speed.make_inputs(root)
        moved = package_bytes(builds[-1], root)
        update_speed.STAGES[:] = STAGES
        figures = [update_speed.stage_figures(update_speed.run_build(b, root, f"run{n}")[0])
                   for n, b in enumerate(builds)]
    finally:
        shutil.rmtree(root)
    head = " | ".join(f"{b}: device time | ratio" for b in builds)
    print(f"| stage | bytes over the bus | physical minimum | {head} |")
    print("|---|---:|---:|" + "---:|---:|" * len(builds))
    for s, (label, _, _) in enumerate(STAGES):
        minimum = moved[s] / BUS_BYTES_PER_S
        cells = []
        for stages in figures:
            device = stages[s][1]
            cells.append("- | -" if device is None else
                         f"{device * 1e3:.1f} ms | {device / minimum:.2f}")
        print(f"| {label} | {moved[s]:,} | {minimum * 1e3:.1f} ms | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
