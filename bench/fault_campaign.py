"""Fault campaign: the reference update under the models' faults, one vela-sim run per case.

    python3 bench/fault_campaign.py BUILD [-j N] [--out FILE] [--cases NAME,NAME,...]

BUILD is a host build folder (e.g. build/host). The reference package of bench/update_speed.py
(1 MiB main firmware, 1.5 MiB and 0.5 MiB co-processor images, 4 MiB of resources in 300 files)
is built once and put on a card image; each case runs on its own copy of that card with a fresh
device (production part, boot mode Update) and its `--set` faults, in parallel with -j.

Card faults are placed by a fault-free run with --trace first: for every stage of the update
(from its "Stage N, progress 0" line to the next stage's) the data blocks and data transfers the
card moved, so that "the middle of the flash programming pass" names the same block however the
firmware's reads move.

Outcomes, decided from what a user can check, not from what the firmware says of itself:
  completed   the run ends with "nothing to install", the flash holds the firmware byte for
              byte, the co-processor holds both images, every resource file is on the card as
              packed, the package's pointer and session files are gone, the card checks clean
  retryable   the device shows the failure and stays up (the run ends at its time limit, no
              crash, at most the boots the update itself needs), the pointer and session files
              are still on the card, and the same card and device without the fault (the case's
              mend undone) then complete the update
  bad         anything else: a crash or halt not by design, a hang, a failure reported as
              success, a retry that does not complete, data lost
The table goes to bench/fault_campaign.md (or --out). Exit status 0 when every case gave its
expected outcome and log line, 1 otherwise (each difference is named on stderr).
"""
import argparse
import concurrent.futures
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from update_speed import make_inputs  # noqa: E402  (the reference package's inputs)

TIME_LIMIT = 400  # device s: the slowest case (three co-processor attempts, each timed out) needs 240
COLOUR = re.compile(r"\x1b\[[0-9;]*m")
STAMPED = re.compile(r"^(\d+\.\d{9}) (?:(\d+) )?(.*)$")
SUMMARY = re.compile(r"vela-sim: (\d+) boots?, device time ([0-9.]+) s, end: (.*)$")
RETRY = r"Retrying \d+ blocks? at 0x[0-9a-fA-F]+ \(1 of 3\)"
SHOWN_FAILURE = re.compile(r"Update failed: .*|SD card error \(.*\): update not started")
CRASH = re.compile(r"crash|Crash|CRASH|HardFault|assert|check failed|Check failed")
RESET_LOOP = "reset loop (by design)"
STAGES = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]
STAGE_NAMES = {1: "manifest", 2: "DFU check", 3: "flash writing", 4: "flash validation",
               5: "NWP image sending", 6: "NWP install", 7: "FW image sending",
               8: "FW install", 9: "old files removal", 10: "old folders removal",
               11: "resources unpacking"}


class Case:
    def __init__(self, name, settings, outcome, line, prepare=None, mend=None, crash=None,
                 card="fresh"):
        self.name = name
        self.card = card  # "fresh": a new card; "reinstall": the package again over its install
        self.settings = settings  # list of KEY=VALUE, or a function of the card profile
        self.outcome = outcome  # "completed" or "retryable"
        self.line = line  # regular expression of the log line that shows the case
        self.prepare = prepare  # fn(tools, card) before the run
        self.mend = mend  # fn(tools, card) before the retry
        self.crash = crash  # regular expression of a documented crash that resets the device


class Tools:
    def __init__(self, build):
        b = os.path.abspath(build)
        self.sdcard = f"{b}/tools/vela_sdcard/vela-sdcard"
        self.pkg = f"{b}/tools/vela-pkg/vela-pkg"
        self.sim = f"{b}/tests/sim_trace/vela-sim-pinned"
        if not os.path.exists(self.sim):
            self.sim = f"{b}/sim/supervisor/vela-sim"

    def card(self, *args, check=True):
        return subprocess.run([self.sdcard, *args], check=check, capture_output=True, text=True)


def free_bytes(tools, card, volume="/ext"):
    out = tools.card("check", card, check=False).stdout
    m = re.search(rf"^{volume}: \S+ (\d+) clusters of (\d+) bytes, .* (\d+) clusters free",
                  out, re.M)
    return int(m.group(3)) * int(m.group(2))


def fill_card(tools, card, leave):
    """Fills /ext with one file so that `leave` bytes stay free."""
    size = free_bytes(tools, card) - leave
    path = card + ".filler"
    with open(path, "wb") as f:
        f.truncate(size)
    tools.card("put", card, path, "/ext/filler.bin")
    os.remove(path)


def unfill_card(tools, card):
    tools.card("rm", card, "/ext/filler.bin")


def run_sim(tools, card, state, settings, log, trace=None):
    cmd = [tools.sim, "--sd", card, "--state", state, "--set", "bkpsram.boot_mode=update",
           "--set", "flash.provisioned=1", "--until", "nothing to install",
           "--time-limit", str(TIME_LIMIT), "--log-times", "--log", log]
    if trace:
        cmd += ["--trace", trace]
    for s in settings:
        cmd += ["--set", s]
    p = subprocess.run(cmd, capture_output=True)
    lines = []  # (boot, device s, text)
    boot, last = 0, -1
    for raw in p.stdout.decode(errors="replace").splitlines():
        m = STAMPED.match(COLOUR.sub("", raw).rstrip("\r"))
        if not m or not m.group(3).strip():
            continue
        if m.group(2):  # the firmware's millisecond stamp starts again at each boot
            ms = int(m.group(2))
            if ms < last:
                boot += 1
            last = ms
        lines.append((boot, float(m.group(1)), m.group(3)))
    err = p.stderr.decode(errors="replace").strip().splitlines()
    summary = err[-1] if err else ""
    return p.returncode, lines, summary


def card_profile(trace, lines):
    """Per stage of the first boot: (first data block, blocks, first transfer, transfers)."""
    starts = []
    for boot, t, text in lines:
        if boot:
            break
        m = re.search(r"Stage (\d+), progress 0$", text)
        if m and int(m.group(1)) in STAGES and int(m.group(1)) not in [s for s, _ in starts]:
            starts.append((int(m.group(1)), t))
    events = []  # (device s, blocks before, transfers before)
    blocks = transfers = 0
    pending = False
    with open(trace) as f:
        boots = 0
        for row in f:
            if row.endswith("boot start\n"):
                boots += 1
                if boots > 1:
                    break
                continue
            if " sdmmc1 " not in row:
                continue
            if re.search(r" CMD(17|18|24|25) ", row):
                events.append((float(row.split()[0]), blocks, transfers))
                transfers += 1
                pending = True
            elif pending and " data end " in row:
                blocks += int(row.split()[-2]) // 512
                pending = False
    events.append((float("inf"), blocks, transfers))
    profile = {}
    for i, (stage, begin) in enumerate(starts):
        end = starts[i + 1][1] if i + 1 < len(starts) else float("inf")
        inside = [e for e in events if begin <= e[0] < end]
        after = next(e for e in events if e[0] >= end)
        if inside:
            profile[stage] = (inside[0][1], after[1] - inside[0][1], inside[0][2],
                              after[2] - inside[0][2])
    return profile


def mid_block(p, stage):
    first, count = p[stage][0], p[stage][1]
    return first + count // 2


def mid_transfer(p, stage):
    first, count = p[stage][2], p[stage][3]
    return first + count // 2


def card_cases():
    cases = []
    failures = {2: "DFU file read error", 3: "Flash write error", 4: "Flash compare error",
                5: "NWP write error", 7: "917 FW write error", 11: "SD unpack error"}
    for stage, failure in failures.items():
        label = STAGE_NAMES[stage].replace(" ", "_")
        cases.append(Case(
            f"card_crc_{label}",
            lambda p, s=stage: [f"sd.fault.crc_block={mid_block(p, s)}"],
            "completed", RETRY))
        cases.append(Case(
            f"card_timeout_{label}",
            lambda p, s=stage: [f"sd.fault.timeout_block={mid_block(p, s)}"],
            "completed", RETRY))
        cases.append(Case(
            f"card_crc_x4_{label}",
            lambda p, s=stage: [f"sd.fault.crc_block={mid_block(p, s)}", "sd.fault.repeat=4"],
            "retryable", r"Update failed: " + failure + r" #\[\d+-\d+\]"))
        cases.append(Case(
            f"card_death_{label}",
            lambda p, s=stage: [f"sd.fault.die_after={mid_transfer(p, s)}"],
            "retryable", r"Update failed: " + failure + r" #\[\d+-\d+\]"))
    # The package offered again over its own install: the 300 old files and their folders go
    # first.
    for stage, failure in ((9, "SD cleanup error"), (10, "SD rmdir error")):
        label = STAGE_NAMES[stage].replace(" ", "_")
        cases.append(Case(
            f"card_crc_{label}",
            lambda p, s=stage: [f"sd.fault.crc_block={mid_block(p, s)}"],
            "completed", RETRY, card="reinstall"))
        cases.append(Case(
            f"card_crc_x4_{label}",
            lambda p, s=stage: [f"sd.fault.crc_block={mid_block(p, s)}", "sd.fault.repeat=4"],
            "retryable", rf"Update failed: {failure} #\[{stage}-\d+\]", card="reinstall"))
        cases.append(Case(
            f"card_death_{label}",
            lambda p, s=stage: [f"sd.fault.die_after={mid_transfer(p, s)}"],
            "retryable", rf"Update failed: {failure} #\[{stage}-\d+\]", card="reinstall"))
    cases.append(Case(
        "card_death_manifest",
        lambda p: [f"sd.fault.die_after={p[1][2] + 2}"],
        "retryable", r"Update failed: Manifest load error #\[1-\d+\]"))
    cases.append(Case(
        "card_death_attempt_count",
        lambda p: [f"sd.fault.die_after={mid_transfer(p, 1)}"],
        "retryable", r"Update failed: Attempt count error #\[1-50\]"))
    cases.append(Case(
        "card_death_at_mount", ["sd.fault.die_after=0"],
        "retryable", r"SD card error \(filesystem not ready\): update not started"))
    cases.append(Case(
        "card_full", [], "retryable", r"Update failed: SD unpack error #\[11-\d+\]",
        prepare=lambda tools, card: fill_card(tools, card, 2 * 1024 * 1024),
        mend=unfill_card))
    return cases


def coproc_cases():
    nwp = r"Update failed: NWP write error #\[5-\d+\]"
    return [
        Case("coproc_silent", ["coproc.silent=1"], "retryable", nwp),
        Case("coproc_silent_first_start", ["coproc.silent=1", "coproc.fault_runs=1"],
             "completed", r"917 NWP update attempt 1 failed"),
        Case("coproc_slow_replies", ["coproc.reply_ms=40"], "completed", r"917 FW flashed"),
        Case("coproc_slow_boot", ["coproc.boot_ms=1500"], "completed", r"917 FW flashed"),
        Case("coproc_slow_install", ["coproc.install_ms=12000"], "completed",
             r"917 FW flashed"),
        # The application image's install is given 15 s, the network processor's 30 s.
        Case("coproc_install_too_slow", ["coproc.install_ms=20000"], "retryable",
             r"Update failed: 917 FW install error #\[8-\d+\]"),
        Case("coproc_noisy_line", ["coproc.noise_ppm=20"], "completed", r"917 FW flashed"),
        Case("coproc_very_noisy_line", ["coproc.noise_ppm=20000"], "retryable", nwp),
        Case("coproc_install_fails", ["coproc.install_fail=1"], "retryable",
             r"Update failed: NWP install error #\[6-\d+\]"),
        Case("coproc_install_fails_once", ["coproc.install_fail=1", "coproc.fault_runs=1"],
             "completed", r"917 NWP update attempt 1 failed"),
        Case("coproc_garbled_menu_once", ["coproc.garble=menu", "coproc.fault_runs=1"],
             "completed", r"917 NWP update attempt 1 failed"),
        Case("coproc_garbled_menu", ["coproc.garble=menu"], "retryable", nwp),
        Case("coproc_refuses_baud", ["coproc.refuse_baud=921600"], "completed",
             r"917 FW flashed"),
        Case("kermit_nak", ["coproc.nak_packet=20"], "completed", r"917 FW flashed"),
        Case("kermit_lost_ack", ["coproc.lose_ack=20"], "completed", r"917 FW flashed"),
        Case("kermit_sum_check", ["coproc.block_check=1"], "completed", r"Block check type 1"),
    ]


def board_cases():
    return [
        # A failed check of the power service by design: the device resets boot after boot.
        Case("charger_absent", ["charger.absent=1"], RESET_LOOP, r"Charger is absent",
             crash=r"\[CRASH\]\[PowerSrv\] vela_check failed"),
        Case("pd_source_hard_resets", ["pd.source=1", "pd.answer=hard_reset"], "completed",
             r"nothing to install"),
        Case("pd_source_soft_reset", ["pd.source=1", "pd.soft_reset_at_ms=3000"], "completed",
             r"nothing to install"),
        Case("pd_source_unplugged", ["pd.source=1", "pd.unplug_at_ms=5000"], "completed",
             r"nothing to install"),
    ]


def all_cases():
    return card_cases() + coproc_cases() + board_cases()


class Reference:
    def __init__(self, root, tools):
        self.root = root
        self.card = f"{root}/reference.img"
        make_inputs(root)
        tools.card("create", self.card, "--size", "300")
        subprocess.run([tools.pkg, "--out", f"{root}/package", "--stage", f"{root}/in/stage.bin",
                        "--firmware", f"{root}/in/firmware.bin", "--address", "0x08000000",
                        "--917-fw", f"{root}/in/917_fw.rps", "--917-nwp",
                        f"{root}/in/917_nwp.rps", "--resources", f"{root}/in/resources",
                        "--timestamp", "1766534400", "--card", self.card],
                       check=True, capture_output=True)
        self.reinstall = f"{root}/reinstall.img"
        self.profiles = {}

    def profile(self, tools, name, card):
        """A fault-free run on a copy of card: the card profile (and the card it leaves)."""
        base = f"{self.root}/baseline_{name}"
        os.makedirs(base)
        subprocess.run(["cp", "--sparse=always", card, f"{base}/card.img"], check=True)
        rc, lines, summary = run_sim(tools, f"{base}/card.img", f"{base}/state", [],
                                     f"{base}/device.log", trace=f"{base}/trace")
        if rc != 0 or "nothing to install" not in summary:
            sys.exit(f"fault_campaign: the fault-free run on the {name} card did not complete: "
                     f"{summary}")
        self.profiles[name] = card_profile(f"{base}/trace", lines)
        return base

    def make_profiles(self, tools, reinstall):
        base = self.profile(tools, "fresh", self.card)
        if not reinstall:
            shutil.rmtree(base)
            return
        shutil.move(f"{base}/card.img", self.reinstall)
        shutil.rmtree(base)
        for name in (".sys_update.txt", ".update_session.json"):
            tools.card("put", self.reinstall, f"{self.root}/package/{name}", f"/ext/{name}")
        shutil.rmtree(self.profile(tools, "reinstall", self.reinstall))


def same_prefix(path, want):
    with open(want, "rb") as f:
        expected = f.read()
    try:
        with open(path, "rb") as f:
            return f.read(len(expected)) == expected
    except OSError:
        return False


def completion_faults(tools, ref, work, card, state):
    """What is wrong with a run that says it completed (empty when nothing is)."""
    wrong = []
    if not same_prefix(f"{state}/flash.bin", f"{ref.root}/in/firmware.bin"):
        wrong.append("flash differs from the firmware")
    if not same_prefix(f"{state}/coproc_nwp_0.bin", f"{ref.root}/in/917_nwp.rps"):
        wrong.append("co-processor NWP image differs")
    if not same_prefix(f"{state}/coproc_mcu_1.bin", f"{ref.root}/in/917_fw.rps"):
        wrong.append("co-processor FW image differs")
    got = f"{work}/ext"
    shutil.rmtree(got, ignore_errors=True)
    os.makedirs(got)
    for i in range(10):
        tools.card("get", card, f"/ext/assets_{i}", got, check=False)
    cmp = filecmp.dircmp(f"{ref.root}/in/resources", got)
    if cmp.left_only or cmp.diff_files or any(
            c.left_only or c.diff_files or c.funny_files for c in cmp.subdirs.values()):
        wrong.append("resources on the card differ from the package's")
    for path in ("/ext/.sys_update.txt", "/ext/.update_session.json"):
        if tools.card("ls", card, path, check=False).returncode == 0:
            wrong.append(f"{path} still on the card")
    if tools.card("check", card, check=False).returncode != 0:
        wrong.append("card not clean")
    return wrong


def package_left(tools, card):
    """The package's files that are no longer on the card."""
    return [p for p in ("/ext/.sys_update.txt", "/ext/.update_session.json")
            if tools.card("ls", card, p, check=False).returncode != 0]


def retry(tools, ref, work, card, state, case):
    """Runs the same card and device without the fault: what keeps it from completing."""
    if case.mend:
        case.mend(tools, card)
    rc, lines, summary = run_sim(tools, card, state, [], f"{work}/retry.log")
    if rc != 0 or "nothing to install" not in summary:
        shown = next((t for _, _, t in lines if SHOWN_FAILURE.search(t)), summary)
        return ["retry did not complete: " + shown]
    return completion_faults(tools, ref, work, card, state)


def run_case(tools, ref, case, root):
    work = f"{root}/{case.name}"
    os.makedirs(work)
    card, state = f"{work}/card.img", f"{work}/state"
    subprocess.run(["cp", "--sparse=always", ref.reinstall if case.card == "reinstall"
                    else ref.card, card], check=True)
    profile = ref.profiles[case.card]
    settings = case.settings(profile) if callable(case.settings) else list(case.settings)
    if case.prepare:
        case.prepare(tools, card)
    rc, lines, summary = run_sim(tools, card, state, settings, f"{work}/device.log")
    m = SUMMARY.search(summary)
    boots, device_s, end = (int(m.group(1)), float(m.group(2)), m.group(3)) if m else (0, 0, "")
    texts = [t for _, _, t in lines]
    shown = next((t for t in texts if SHOWN_FAILURE.search(t)), None)
    shown_at = next(((b + 1, t) for b, t, x in lines if x == shown), None)
    matched = next((t for t in texts if re.search(case.line, t)), None)
    crashes = [t for t in texts if CRASH.search(t)]
    observed = matched or shown or (crashes[0] if crashes else texts[-1] if texts else summary)
    problems, notes = [], []  # problems make the outcome bad; notes only tell
    designed_crash = case.crash and crashes and all(re.search(case.crash, t) for t in crashes)
    if crashes and not designed_crash:
        problems.append("crash: " + crashes[0])
    if rc == 0 and end.startswith("until") and shown is None:
        outcome = "completed"
        problems += completion_faults(tools, ref, work, card, state)
    elif rc == 0 and shown is not None and boots <= 1:
        outcome = "retryable"
        left = package_left(tools, card)
        if left:
            problems.append("failure shown but the package is gone: " + ", ".join(left))
        problems += retry(tools, ref, work, card, state, case)
    elif rc == 3 and designed_crash:
        outcome = RESET_LOOP
        notes.append(f"{end}; {crashes[0]}")
        left = package_left(tools, card)
        if left:
            problems.append("the package is gone: " + ", ".join(left))
        notes += retry(tools, ref, work, card, state, case)
    else:
        outcome = "bad"
        problems.append(f"vela-sim exit {rc}: {end or summary}" if rc else
                        f"no failure shown and not completed ({end or summary})")
    if problems:
        outcome = "bad"
    shutil.rmtree(work, ignore_errors=True)
    return {"case": case, "settings": settings, "outcome": outcome, "observed": observed,
            "matched": matched is not None, "why": problems + notes, "device_s": device_s,
            "boots": boots, "shown_at": shown_at}


def table(results):
    rows = ["| case | settings | expected | observed log line | outcome | device time |",
            "|---|---|---|---|---|---:|"]
    for r in results:
        c = r["case"]
        expect = f"{c.outcome}: `{c.line}`"
        outcome = r["outcome"]
        if outcome != c.outcome or not r["matched"]:
            outcome = "**" + outcome + "**"
        if r["why"]:
            outcome += " (" + "; ".join(r["why"]).replace("|", "\\|") + ")"
        settings = "<br>".join(f"`{s}`" for s in r["settings"]) or "(none)"
        if c.prepare:
            settings += " + card filled to 2 MiB free"
        observed = r["observed"].replace("|", "\\|")
        time = f"{r['device_s']:.3f} s ({r['boots']} boot{'s' if r['boots'] != 1 else ''})"
        if r["shown_at"] is not None and r["outcome"] != "completed":
            time = f"failure shown at {r['shown_at'][1]:.3f} s of boot {r['shown_at'][0]}"
            if r["boots"] > 1:
                time += f"; {r['device_s']:.3f} s in {r['boots']} boots"
        rows.append(f"| {c.name} | {settings} | {expect} | {observed} | {outcome} | {time} |")
    return "\n".join(rows) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "fault_campaign.md"))
    ap.add_argument("--cases", help="comma-separated case names (default: every case)")
    args = ap.parse_args()
    tools = Tools(args.build)
    cases = all_cases()
    if args.cases:
        wanted = args.cases.split(",")
        unknown = set(wanted) - {c.name for c in cases}
        if unknown:
            sys.exit(f"fault_campaign: unknown cases {', '.join(sorted(unknown))}")
        cases = [c for c in cases if c.name in wanted]
    root = tempfile.mkdtemp(prefix="vela-faults-")
    try:
        ref = Reference(root, tools)
        ref.make_profiles(tools, any(c.card == "reinstall" for c in cases))
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
            results = list(pool.map(lambda c: run_case(tools, ref, c, root), cases))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    header = ("# Fault campaign on the reference update\n\n"
              "`python3 bench/fault_campaign.py build/host -j 4` (ctest label "
              "`faults_campaign`). Each case is one vela-sim run of the reference update "
              "(bench/update_speed.py's package) with the settings shown; card faults are "
              "placed in the middle of a stage by block (`crc_block`, `timeout_block`) or by "
              "data transfer (`die_after`), counted in a fault-free run. Outcomes as the "
              "script's header defines them; an outcome in bold differs from what was expected. "
              "Device time: of the whole faulted run (every boot) when it completed, else when "
              "the failure was shown (the device then stays up until the run's time limit).\n\n"
              "Card data per stage in the fault-free runs (first block + blocks / first transfer "
              "+ transfers):\n\n" + "".join(
                  f"- {name} card: " + ", ".join(
                      f"{STAGE_NAMES[s]} {v[0]}+{v[1]}/{v[2]}+{v[3]}" for s, v in p.items())
                  + "\n" for name, p in ref.profiles.items()) + "\n")
    with open(args.out, "w") as f:
        f.write(header + table(results))
    bad = 0
    for r in results:
        if r["outcome"] != r["case"].outcome or not r["matched"]:
            bad += 1
            print(f"fault_campaign: {r['case'].name}: expected {r['case'].outcome} with "
                  f"/{r['case'].line}/, got {r['outcome']} ({'; '.join(r['why'])}), "
                  f"line: {r['observed']}", file=sys.stderr)
    print(f"fault_campaign: {len(results) - bad} of {len(results)} cases as expected; "
          f"table in {args.out}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
