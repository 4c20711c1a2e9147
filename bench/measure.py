#!/usr/bin/env python3
"""Times quoteshow and quoteprep against the floors they can reach.

Each figure is a ratio of medians: the program and its floor are run in
turn (A B B A ...), each started by bench/spawn.c, which times it from
before its vfork to after its wait4 on the monotonic clock and takes its
peak resident set from the child's rusage. Work that is not the run itself (copying a fresh
input, syncing it to the disk, choosing the clock) is done outside the
timed stretch.

quoteshow reads the time of day; a run is given a chosen time through a
POSIX TZ offset computed just before it starts, so the seed, and with it
the pair drawn, is known in advance.
"""

import argparse
import datetime
import hashlib
import os
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time
from fractions import Fraction

RECORD = 81
WIDTH = 79
SHOW_LINES = 32000
PREP_LINES = 1_000_000
PREP_MAX_LINE = 150
MAX_DRAWS = 65536
LAST_DRAWABLE = 32000
LAST_FIRST_LINE = 31999
HEADING = b"Thought for the day\r\n"
ONLY_FIRST = b"The one quotation that can be shown, last pair of the file."
ONLY_SECOND = b"    -- its second line"

SHOW_TARGET = 1.3
SHOW_RSS_TARGET_KIB = 2048
PREP_TARGET = 1.2
PATHOLOGICAL_TARGET = 30.0

# The time of day of the check run of (a): seed 12 + 34 + 56.
SHOW_CLOCK = (12, 34, 56)


# ---------------------------------------------------------------- inputs

def words_line(rng, width):
    """A line of words, never starting with a blank, padded to width."""
    letters = "abcdefghijklmnopqrstuvwxyz"
    out = []
    length = 0
    target = rng.randint(20, width)
    while length < target:
        word = "".join(rng.choice(letters) for _ in range(rng.randint(1, 9)))
        if out:
            word = " " + word
        if length + len(word) > width:
            break
        out.append(word)
        length += len(word)
    text = "".join(out).capitalize().encode()
    return text.ljust(width)


def record(text):
    assert len(text) <= WIDTH
    return text.ljust(WIDTH) + b"\r\n"


def make_show_file(rng):
    return b"".join(record(words_line(rng, WIDTH)) for _ in range(SHOW_LINES))


def make_pathological_file(rng):
    records = []
    for k in range(1, SHOW_LINES + 1):
        if k == LAST_FIRST_LINE:
            records.append(record(ONLY_FIRST))
        elif k == LAST_FIRST_LINE + 1:
            records.append(record(ONLY_SECOND))
        elif k % 2 == 1:
            records.append(record(b" " * WIDTH))
        else:
            records.append(record(words_line(rng, WIDTH)))
    return b"".join(records)


def make_prep_input(rng, path):
    """1,000,000 lines of 0 to 150 printable characters, CR LF after each."""
    lengths = [rng.randint(0, PREP_MAX_LINE) for _ in range(PREP_LINES)]
    printable = bytes(32 + (b % 95) for b in range(256))
    pool = rng.randbytes(sum(lengths)).translate(printable)
    with open(path, "wb") as f:
        at = 0
        chunk = []
        for n in lengths:
            chunk.append(pool[at:at + n])
            at += n
            if len(chunk) == 10000:
                f.write(b"\r\n".join(chunk) + b"\r\n")
                chunk = []
        if chunk:
            f.write(b"\r\n".join(chunk) + b"\r\n")
    return lengths


def expected_prep_output(path):
    """What normalising the generated input must give (no CR inside lines)."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")[:-1]
    digest = hashlib.sha256()
    for line in lines:
        digest.update(line[:WIDTH].ljust(WIDTH) + b"\r\n")
    return digest.hexdigest(), len(lines)


# ------------------------------------------------------------ the draw

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def simulate_draw(data, seed):
    """The draw of quoteshow on a quote file: (R, draws, record reads)."""
    length = len(data)
    span = Fraction(f32(f32(float(length - 1)) / RECORD))
    # The product and the sum are exact in the extended format (at most 55
    # significant bits), so exact rationals give the same whole part.
    num, den = span.numerator, span.denominator << 31
    whole = (length + 2) // RECORD
    state = f32_bits(float(seed))
    blank = set()
    reads = 0

    def first_line(r):
        start = (r - 1) * RECORD
        return data[start:start + WIDTH].ljust(WIDTH, b"\0")

    def try_pair(r):
        nonlocal reads
        if r in blank:
            return False
        reads += 1
        if first_line(r)[:5] == b"     ":
            blank.add(r)
            return False
        reads += 1
        return True

    if whole < 2:
        return None, 0, 0
    for draw in range(1, MAX_DRAWS + 1):
        state = (state * 134775813 + 1) & 0xFFFFFFFF
        r = num * (state >> 1) // den + 1
        if r > LAST_DRAWABLE or r % 2 == 0 or r + 1 > whole:
            continue
        if try_pair(r):
            return r, draw, reads
    for r in range(1, min(whole - 1, LAST_FIRST_LINE) + 1, 2):
        if try_pair(r):
            return r, MAX_DRAWS, reads
    return None, MAX_DRAWS, reads


# ------------------------------------------------------------- running

def tz_for(clock):
    """A TZ value that makes the local time `clock` (h, m, s) for a run
    that reads the clock within a few hundredths of a second from now."""
    now = time.time()
    frac = now % 1
    # The time of day is rounded to the nearest second: keep clear of the
    # half second, where the run could see the next one.
    if 0.40 <= frac < 0.5:
        time.sleep(0.52 - frac)
        now = time.time()
        frac = now % 1
    seen = int(now) + (1 if frac >= 0.5 else 0)
    want = clock[0] * 3600 + clock[1] * 60 + clock[2]
    shift = (want - seen) % 86400  # local = UTC + shift
    if shift > 43200:
        shift -= 86400
    west = -shift
    mag = abs(west)
    return "XXX%s%02d:%02d:%02d" % ("-" if west < 0 else "+", mag // 3600, mag // 60 % 60,
                                    mag % 60)


def clock_for_seed(seed):
    """A time of day whose hours + minutes + seconds is seed."""
    hours = min(seed, 23)
    minutes = min(seed - hours, 59)
    return hours, minutes, seed - hours - minutes


class Runner:
    """Times runs through bench/spawn.c, which reports wall time, peak
    resident set and exit status of one run."""

    def __init__(self, spawn, work):
        self.spawn = spawn
        self.report = os.path.join(work, "spawn-report")
        self.devnull = os.open(os.devnull, os.O_RDWR)

    def run(self, argv, cwd, env, stdout_path=None):
        """Runs argv in cwd; returns (wall ns, maxrss KiB, exit status)."""
        out = self.devnull
        if stdout_path is not None:
            out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        actions = [(os.POSIX_SPAWN_DUP2, self.devnull, 0), (os.POSIX_SPAWN_DUP2, out, 1),
                   (os.POSIX_SPAWN_DUP2, self.devnull, 2)]
        os.chdir(cwd)
        pid = os.posix_spawn(self.spawn, [self.spawn, self.report] + argv, env,
                             file_actions=actions)
        _, status = os.waitpid(pid, 0)
        if out != self.devnull:
            os.close(out)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("the spawn helper failed on %s" % argv[0])
        with open(self.report) as f:
            wall, rss, code = (int(x) for x in f.read().split())
        return wall, rss, code


def alternate(runs, first, second):
    """Runs first() and second() `runs` times each, in the order A B B A
    A B ..., so a drift of the machine weighs on both alike."""
    a, b = [], []
    for i in range(runs):
        if i % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return a, b


def check(status, what):
    if status != 0:
        sys.exit("%s ended with exit status %d" % (what, status))


def quote_lines(output):
    """The two quote lines of quoteshow's output on a stream."""
    lines = output.split(b"\n")
    if len(lines) < 8:
        return None, None
    return lines[3], lines[4]


# --------------------------------------------------------------- report

def machine():
    model = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {
        "cpu": model,
        "cores": "%d online, %d usable by this process" % (os.cpu_count(),
                                                            len(os.sched_getaffinity(0))),
        "kernel": "%s %s" % (platform.system(), platform.release()),
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
    }


def first_line_of(command):
    try:
        return subprocess.run(command, capture_output=True, text=True,
                              check=False).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "unknown"


def filesystem_of(path):
    best, kind = "", "unknown"
    real = os.path.realpath(path)
    with open("/proc/mounts") as f:
        for line in f:
            fields = line.split()
            mount = fields[1]
            if (real == mount or real.startswith(mount.rstrip("/") + "/")) and len(mount) > len(best):
                best, kind = mount, fields[2]
    return kind


def ms(ns):
    return "%.3f ms" % (ns / 1e6)


def summary(samples):
    walls = sorted(s[0] for s in samples)
    return {
        "median": statistics.median(walls),
        "min": walls[0],
        "max": walls[-1],
        "rss_median": statistics.median(s[1] for s in samples),
        "rss_max": max(s[1] for s in samples),
    }


def verdict(ok):
    return "met" if ok else "**missed**"


# ----------------------------------------------------------------- main

class Bench:
    """The programs, the floors, the inputs and the runner of one run."""

    def __init__(self, args):
        self.quoteshow = os.path.abspath(os.path.join(args.build, "quoteshow", "quoteshow"))
        self.quoteprep = os.path.abspath(os.path.join(args.build, "quoteprep", "quoteprep"))
        self.empty = os.path.abspath(os.path.join(args.floors, "empty"))
        self.prep_floor = os.path.abspath(os.path.join(args.floors, "prep_floor"))
        self.work = os.path.abspath(args.work)
        self.runs = args.runs
        self.prep_runs = args.prep_runs
        self.runner = Runner(os.path.abspath(os.path.join(args.floors, "spawn")), self.work)
        self.env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
        self.out_path = os.path.join(self.work, "output")
        self.rng = random.Random(20240607)
        self.floor = None  # the empty program's runs, timed with (a)

    def show_env(self, clock):
        env = dict(self.env)
        env["TZ"] = tz_for(clock)
        return env

    def quote_dir(self, name, data):
        d = os.path.join(self.work, name)
        os.makedirs(d)
        with open(os.path.join(d, "KV9LOGON.DAT"), "wb") as f:
            f.write(data)
        with open(os.path.join(d, "KV9QUOTE.DAT"), "wb") as f:
            f.write(HEADING)
        return d

    def shown_pair(self, cwd, env):
        """Runs quoteshow once; the two quote lines it showed."""
        _, _, status = self.runner.run([self.quoteshow], cwd, env, self.out_path)
        check(status, "quoteshow")
        with open(self.out_path, "rb") as f:
            return quote_lines(f.read())

    def time_empty_floor(self, cwd):
        if self.floor is None:
            self.runner.run([self.empty], cwd, self.env)
            self.floor = summary([self.runner.run([self.empty], cwd, self.env)
                                  for _ in range(self.runs)])
        return self.floor

    # (a) quoteshow against the empty program.
    def show(self):
        data = make_show_file(self.rng)
        d = self.quote_dir("show", data)
        # One run at a chosen clock checks that the draw gives the pair it
        # must. The timed runs go without TZ, as at a login, so the zone
        # file is read too; on this file the first odd draw is taken
        # whatever the seed.
        seed = sum(SHOW_CLOCK)
        r, _, _ = simulate_draw(data, seed)
        start = (r - 1) * RECORD
        clock_checked = self.shown_pair(d, self.show_env(SHOW_CLOCK)) == (
            data[start:start + WIDTH], data[start + RECORD:start + RECORD + WIDTH])
        if not clock_checked:
            print("warning: quoteshow did not show the pair expected for seed %d (R = %d)"
                  % (seed, r), file=sys.stderr)

        print("timing quoteshow (%d runs each) ..." % self.runs, flush=True)
        self.runner.run([self.empty], d, self.env)
        shows, empties = alternate(self.runs,
                                   lambda: self.runner.run([self.quoteshow], d, self.env),
                                   lambda: self.runner.run([self.empty], d, self.env))
        for sample in shows:
            check(sample[2], "quoteshow")
        show, floor = summary(shows), summary(empties)
        self.floor = floor
        ratio = show["median"] / floor["median"]
        rss_ok = show["rss_max"] <= SHOW_RSS_TARGET_KIB
        return {
            "ok": ratio <= SHOW_TARGET and rss_ok and clock_checked,
            "rows": [
                "| (a) quoteshow, %d-line quote file | %s | %s (empty static C) | %.2f | <= %.1f "
                "| %s |" % (SHOW_LINES, ms(show["median"]), ms(floor["median"]), ratio,
                            SHOW_TARGET, verdict(ratio <= SHOW_TARGET)),
                "| (a) quoteshow peak resident set | %d KiB (max of runs) | %d KiB | | <= %d KiB "
                "| %s |" % (show["rss_max"], floor["rss_max"], SHOW_RSS_TARGET_KIB,
                            verdict(rss_ok)),
            ],
            "spread": ["quoteshow %s to %s; empty program %s to %s"
                       % (ms(show["min"]), ms(show["max"]), ms(floor["min"]), ms(floor["max"]))],
            "checks": ["(a) the clock given through TZ made quoteshow show the pair the draw "
                       "gives for seed %d (record %d): %s"
                       % (seed, r, "yes" if clock_checked else "**no**")],
            "inputs": ["(a) %d records of words, none starting with a blank, and a one-line "
                       "KV9QUOTE.DAT; no TZ in the environment (the zone file is read, as at a "
                       "login); stdout to /dev/null." % SHOW_LINES],
        }

    # (c) the draw on a file where only the last pair can be shown.
    def pathological(self):
        data = make_pathological_file(self.rng)
        d = self.quote_dir("pathological", data)
        expected = (ONLY_FIRST.ljust(WIDTH), ONLY_SECOND.ljust(WIDTH))
        print("pathological quote file: all 142 seeds ...", flush=True)
        costs = {seed: simulate_draw(data, seed) for seed in range(142)}
        all_end = True
        for seed in range(142):
            if self.shown_pair(d, self.show_env(clock_for_seed(seed))) != expected:
                all_end = False
                print("warning: seed %d did not end on the last pair" % seed, file=sys.stderr)
        # The costliest seed: the most record reads, then the most draws.
        worst = max(costs, key=lambda s: (costs[s][2], costs[s][1]))
        _, draws, reads = costs[worst]
        fallbacks = sum(1 for s in costs if costs[s][1] == MAX_DRAWS)

        print("timing the pathological draw, seed %d (%d runs each) ..." % (worst, self.runs),
              flush=True)
        pathos, empties = alternate(
            self.runs,
            lambda: self.runner.run([self.quoteshow], d, self.show_env(clock_for_seed(worst))),
            lambda: self.runner.run([self.empty], d, self.env))
        patho, beside = summary(pathos), summary(empties)
        floor = self.time_empty_floor(d)
        ratio = patho["median"] / floor["median"]
        return {
            "ok": ratio <= PATHOLOGICAL_TARGET and all_end,
            "rows": ["| (c) quoteshow, pathological file, seed %d | %s | %s (floor of a) | %.2f "
                     "| <= %.0f | %s |" % (worst, ms(patho["median"]), ms(floor["median"]), ratio,
                                           PATHOLOGICAL_TARGET,
                                           verdict(ratio <= PATHOLOGICAL_TARGET))],
            "spread": ["pathological %s to %s (ratio to the empty runs timed beside it: %.2f)"
                       % (ms(patho["min"]), ms(patho["max"]),
                          patho["median"] / beside["median"])],
            "checks": [
                "(c) every one of the 142 seeds ended and showed lines %d and %d: %s"
                % (LAST_FIRST_LINE, LAST_FIRST_LINE + 1, "yes" if all_end else "**no**"),
                "(c) the timed seed %d is the costliest: %d draws and %d record reads; %d of the "
                "142 seeds reach the %d-draw bound and take the pair by the scan"
                % (worst, draws, reads, fallbacks, MAX_DRAWS),
            ],
            "inputs": ["(c) %d records, every odd one 79 spaces but record %d; the clock is set "
                       "through TZ to a time whose hours, minutes and seconds add up to the seed."
                       % (SHOW_LINES, LAST_FIRST_LINE)],
        }

    # (b) quoteprep against its floor, each run on a fresh copy.
    def prep(self):
        d = os.path.join(self.work, "prep")
        os.makedirs(d)
        source = os.path.join(self.work, "prep-input.dat")
        print("generating the quoteprep input ...", flush=True)
        make_prep_input(self.rng, source)
        digest, lines = expected_prep_output(source)

        def fresh_input():
            for name in ("KV9LOGON.DAT", "KV9LOGON.TEM"):
                try:
                    os.unlink(os.path.join(d, name))
                except FileNotFoundError:
                    pass
            dat = os.path.join(d, "KV9LOGON.DAT")
            shutil.copyfile(source, dat)
            # The copy's own write-back must not fall into the timed run.
            fd = os.open(dat, os.O_RDONLY)
            os.fsync(fd)
            os.close(fd)
            os.sync()

        def result():
            if os.path.exists(os.path.join(d, "KV9LOGON.TEM")):
                return None
            h = hashlib.sha256()
            with open(os.path.join(d, "KV9LOGON.DAT"), "rb") as f:
                while chunk := f.read(1 << 20):
                    h.update(chunk)
            return h.hexdigest()

        print("checking quoteprep and its floor give the same files ...", flush=True)
        echoes = []
        results_match = True
        for binary in (self.quoteprep, self.prep_floor):
            fresh_input()
            _, _, status = self.runner.run([binary], d, self.env, self.out_path)
            check(status, binary)
            if result() != digest:
                results_match = False
                print("warning: %s did not write the expected quote file" % binary,
                      file=sys.stderr)
            with open(self.out_path, "rb") as f:
                echoes.append(hashlib.sha256(f.read()).hexdigest())
        echoes_match = echoes[0] == echoes[1]
        if not echoes_match:
            print("warning: the floor's echo differs from quoteprep's", file=sys.stderr)

        def timed(binary):
            fresh_input()
            return self.runner.run([binary], d, self.env)

        print("timing quoteprep (%d runs each) ..." % self.prep_runs, flush=True)
        preps, floors = alternate(self.prep_runs, lambda: timed(self.quoteprep),
                                  lambda: timed(self.prep_floor))
        for sample in preps + floors:
            check(sample[2], "quoteprep or its floor")
        prep, floor = summary(preps), summary(floors)
        ratio = prep["median"] / floor["median"]
        return {
            "ok": ratio <= PREP_TARGET and results_match and echoes_match,
            "rows": ["| (b) quoteprep, %d lines of 0-%d characters | %s | %s (prep_floor.c) "
                     "| %.2f | <= %.1f | %s |"
                     % (lines, PREP_MAX_LINE, ms(prep["median"]), ms(floor["median"]), ratio,
                        PREP_TARGET, verdict(ratio <= PREP_TARGET))],
            "spread": ["quoteprep %s to %s; floor %s to %s"
                       % (ms(prep["min"]), ms(prep["max"]), ms(floor["min"]), ms(floor["max"]))],
            "checks": ["(b) quoteprep and the floor both left the expected quote file (%d "
                       "records): %s; their echoes are identical: %s"
                       % (lines, "yes" if results_match else "**no**",
                          "yes" if echoes_match else "**no**")],
            "inputs": ["(b) %d lines of 0 to %d printable ASCII characters (uniform length, "
                       "fixed seed), CR LF after each; every run starts from a fresh copy, synced "
                       "to the disk before the clock starts; stdout to /dev/null."
                       % (PREP_LINES, PREP_MAX_LINE)],
        }


def report(args, parts, load_before, load_after):
    m = machine()
    lines = [
        "# Benchmark results",
        "",
        "Written by `bench/run`; the figures below come from one run of it.",
        "",
        "## Machine",
        "",
        "- CPU: %s" % m["cpu"],
        "- Cores: %s" % m["cores"],
        "- Kernel: %s" % m["kernel"],
        "- Date: %s" % m["date"],
        "- Compiler: %s" % first_line_of(["g++", "--version"]),
        "- Scratch file system: %s" % filesystem_of(args.work),
        "- Load average (1, 5, 15 min): %.2f %.2f %.2f before, %.2f %.2f %.2f after"
        % (load_before + load_after),
    ]
    if args.note:
        lines.append("- Note: %s" % args.note)
    lines += [
        "",
        "## Figures",
        "",
        "Medians of wall time, from before the spawn to after the wait, program and floor run "
        "in turn (A B B A ...); %d runs each for quoteshow, %d for quoteprep."
        % (args.runs, args.prep_runs),
        "",
        "| Benchmark | Program | Floor | Ratio | Target | Result |",
        "|---|---|---|---|---|---|",
    ]
    for key in ("rows", "spread", "checks", "inputs"):
        if key != "rows":
            lines += ["", {"spread": "Spread (min to max of the runs):",
                           "checks": "Checks made in the same run:",
                           "inputs": "Inputs:"}[key], ""]
        for part in parts:
            lines += [("- " if key != "rows" else "") + line for line in part[key]]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the release build directory")
    parser.add_argument("--floors", required=True, help="directory of the built floors")
    parser.add_argument("--work", required=True, help="an empty scratch directory")
    parser.add_argument("--runs", type=int, default=41)
    parser.add_argument("--prep-runs", type=int, default=31)
    parser.add_argument("--only", default="abc", help="the figures to take: a, b, c")
    parser.add_argument("--out", help="where to write the results (Markdown)")
    parser.add_argument("--note", default="", help="a line added to the results")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    if args.out:
        args.out = os.path.abspath(args.out)  # the runs change directory

    bench = Bench(args)
    load_before = os.getloadavg()
    parts = []
    for key, take in (("a", bench.show), ("c", bench.pathological), ("b", bench.prep)):
        if key in args.only:
            parts.append(take())
    text = report(args, sorted(parts, key=lambda p: p["rows"][0]), load_before,
                  os.getloadavg())
    print()
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    return 0 if all(p["ok"] for p in parts) else 1


if __name__ == "__main__":
    sys.exit(main())
