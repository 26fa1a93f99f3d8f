"""Device seconds per wall second of the reference update, whole and by stage.

    python3 bench/update_speed.py BUILD [BUILD ...]     (e.g. build/host)

The reference update: a 1 MiB main firmware, 1.5 MiB and 0.5 MiB co-processor images of random
bytes, and 4 MiB of resources in 300 files, packed by the build's vela-pkg onto a card made by
its vela-sdcard, then installed by its vela-sim until the boot that finds nothing to install.
The inputs come from a fixed seed, so every build installs the same package. Each log line is
stamped with the wall time it reached us (vela-sim writes it as the device sends it) and with
its device time (vela-sim --log-times; not the firmware's millisecond stamp, whose tick stands
still while the flash is programmed); a stage is the span between two log lines. A build whose
vela-sim lacks --log-times borrows the device times of one that has it, provided their logs are
the same byte for byte (otherwise its stages show "-"). Where the build has it, the vela-sim with
a pinned version record (tests/sim_trace) runs, so that two builds' logs can be the same. Figures only: nothing here
passes or fails. With several builds they run one after the other on the same inputs, and the
table has a column per build.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

# (label, first line, last line): the stage runs from the first match of `first` (after the
# previous stage's end) to the first match of `last` after it.
STAGES = [
    ("start-up to the update worker", None, r"Starting the update worker"),
    ("manifest and file checks", r"Stage 1, progress 0", r"Stage 2, progress 0"),
    ("CRC pass (1 MiB)", r"Stage 2, progress 0", r"Stage 3, progress 0"),
    ("flash programming pass (128 pages)", r"Stage 3, progress 0", r"Stage 4, progress 0"),
    ("compare pass", r"Stage 4, progress 0", r"Starting 917 NWP"),
    ("Kermit transfer, 0.5 MiB", r"Stage 5, progress 0", r"Stage 6, progress 0"),
    ("co-processor install wait", r"Stage 6, progress 0", r"Stage 6, progress 100"),
    ("Kermit transfer, 1.5 MiB", r"Stage 7, progress 0", r"Stage 8, progress 0"),
    ("co-processor install wait ", r"Stage 8, progress 0", r"Stage 8, progress 100"),
    ("resource unpacking (4 MiB, 300 files)", r"Stage 11, progress 0", r"Stage 12, progress 100"),
]

STAMP = re.compile(r"^\d+\.\d{9} ")
LINE = re.compile(r"^(?:(\d+)\.(\d{9}) )?(\d+) ")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")


def make_inputs(root):
    rng = random.Random(26)
    os.makedirs(f"{root}/in/resources")
    with open(f"{root}/in/firmware.bin", "wb") as f:
        f.write(rng.randbytes(1024 * 1024))
    with open(f"{root}/in/917_fw.rps", "wb") as f:
        f.write(rng.randbytes(1536 * 1024))
    with open(f"{root}/in/917_nwp.rps", "wb") as f:
        f.write(rng.randbytes(512 * 1024))
    with open(f"{root}/in/stage.bin", "wb") as f:
        f.write(b"updater stage\n" * 300)
    # 300 files of 4 MiB in all, in 10 folders; sizes vary, contents half random, half text, so
    # the archive's compression has something to do and something it cannot do.
    total, count = 4 * 1024 * 1024, 300
    weights = [rng.uniform(0.2, 1.8) for _ in range(count)]
    scale = total / sum(weights)
    sizes = [int(w * scale) for w in weights]
    sizes[-1] += total - sum(sizes)
    for i, size in enumerate(sizes):
        folder = f"{root}/in/resources/assets_{i % 10}"
        os.makedirs(folder, exist_ok=True)
        with open(f"{folder}/res_{i:03}.bin", "wb") as f:
            if i % 2:
                f.write(rng.randbytes(size))
            else:
                f.write((b"resource %03d line of text\n" % i * (size // 27 + 1))[:size])


def run_build(build, root, tag):
    b = os.path.abspath(build)
    work = f"{root}/{tag}"
    os.makedirs(work)
    subprocess.run([f"{b}/tools/vela_sdcard/vela-sdcard", "create", f"{work}/card.img",
                    "--size", "300"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([f"{b}/tools/vela-pkg/vela-pkg", "--out", f"{work}/package",
                    "--stage", f"{root}/in/stage.bin",
                    "--firmware", f"{root}/in/firmware.bin", "--address", "0x08000000",
                    "--917-fw", f"{root}/in/917_fw.rps", "--917-nwp", f"{root}/in/917_nwp.rps",
                    "--resources", f"{root}/in/resources", "--timestamp", "1766534400",
                    "--card", f"{work}/card.img"], check=True, stdout=subprocess.DEVNULL)
    sim = f"{b}/tests/sim_trace/vela-sim-pinned"
    if not os.path.exists(sim):
        sim = f"{b}/sim/supervisor/vela-sim"
    times = "--log-times" in subprocess.run([sim, "--help"], capture_output=True, text=True).stdout
    lines = []  # [wall s, device s or None, boot, text]
    texts = []  # every line, without its device time
    boot = 0
    start = time.monotonic()
    proc = subprocess.Popen([sim, "--sd", f"{work}/card.img",
                             "--state", f"{work}/state", "--time-limit", "120",
                             "--set", "bkpsram.boot_mode=update",
                             "--until", "nothing to install"] + (["--log-times"] if times else []),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    last = -1
    for raw in proc.stdout:
        wall = time.monotonic() - start
        text = COLOUR.sub("", raw.decode(errors="replace"))
        texts.append(STAMP.sub("", text) if times else text)
        m = LINE.match(text)
        if not m:
            continue
        device = int(m.group(1)) + int(m.group(2)) / 1e9 if m.group(1) else None
        ms = int(m.group(3))
        if ms < last:
            boot += 1
        last = ms
        lines.append([wall, device, boot, text[m.start(3):]])
    err = proc.stderr.read().decode(errors="replace")
    proc.wait()
    whole_wall = time.monotonic() - start
    summary = err.strip().splitlines()[-1] if err.strip() else ""
    m = re.search(r"device time ([0-9.]+) s", summary)
    whole_device = float(m.group(1)) if m else float("nan")
    shutil.rmtree(work)
    return lines, texts, whole_device, whole_wall, summary


def stage_figures(lines):
    figures = []
    i = 0
    for label, first, last in STAGES:
        j = i
        if first is not None:
            while j < len(lines) and not re.search(first, lines[j][3]):
                j += 1
        k = j
        while k < len(lines) and not re.search(last, lines[k][3]):
            k += 1
        if k >= len(lines):
            figures.append((label, None, None))
            continue
        begin = (0.0, 0.0, lines[k][2]) if first is None else lines[j][:3]
        end = lines[k]
        if begin[2] != end[2] or end[1] is None:
            figures.append((label, None, None))
            continue
        figures.append((label, end[1] - begin[1], end[0] - begin[0]))
        i = k
    return figures


def main():
    builds = sys.argv[1:]
    if not builds:
        sys.exit(__doc__)
    root = tempfile.mkdtemp(prefix="vela-update-speed-")
    try:
        make_inputs(root)
        runs = [run_build(build, root, f"run{n}") for n, build in enumerate(builds)]
        stamped = [r for r in runs if r[0] and r[0][0][1] is not None]
        for lines, texts, _, _, _ in runs:
            if lines and lines[0][1] is None:
                same = [r[0] for r in stamped if r[1] == texts]
                for line, other in zip(lines, same[0] if same else []):
                    line[1] = other[1]
        results = [(stage_figures(lines), device, wall, summary)
                   for lines, _, device, wall, summary in runs]
    finally:
        shutil.rmtree(root)
    print("| stage (device s / wall s = device s per wall s) | " + " | ".join(builds) + " |")
    print("|---|" + "---:|" * len(builds))
    for s, (label, _, _) in enumerate(STAGES):
        cells = []
        for figures, _, _, _ in results:
            _, d, w = figures[s]
            cells.append("-" if d is None else f"{d:.3f} / {w:.3f} = {d / max(w, 1e-9):.1f}")
        print(f"| {label.strip()} | " + " | ".join(cells) + " |")
    cells = [f"{d:.3f} / {w:.3f} = {d / w:.1f}" for _, d, w, _ in results]
    print("| whole run (every boot, vela-sim start to end) | " + " | ".join(cells) + " |")
    for build, (_, _, _, summary) in zip(builds, results):
        print(f"{build}: {summary}")


if __name__ == "__main__":
    main()
