#!/usr/bin/env python3
"""Times quoteshow and quoteprep against the floors they can reach.

Each figure is a ratio of medians: the program and its floor are run in
turn (A B B A ..., or A B C C B A ...), each started by bench/spawn.c, which times it from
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

SHOW_TARGET = 1.15
SHOW_ERROR_TARGET = 1.20
SHOW_RSS_TARGET_KIB = 1024
PREP_TARGET = 1.10
IMPORT_TARGET = 1.10
PATHOLOGICAL_TARGET = 1.3
GIGABYTE_LINES = 12_500_000  # of 79 characters, a few of them é: about 1 GB of text
GIGABYTE_TARGET = 2.0
GIGABYTE_RSS_TARGET_KIB = 16 * 1024
ODD_TEXT_BYTES = 100_000_000
DRAWS_TARGET = 2.0
SPARSE_LENGTH = 1 << 30
SCALING_PREP_LINES = (10_000, 100_000)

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


def make_prep_input(rng, path, count=PREP_LINES):
    """`count` lines of 0 to 150 printable characters, CR LF after each."""
    lengths = [rng.randint(0, PREP_MAX_LINE) for _ in range(count)]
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


def make_import_inputs(rng, text_path, crlf_path, count=PREP_LINES):
    """`count` lines of 0 to 79 characters, printable ASCII with an accented
    letter now and then: as an editor writes them (UTF-8, LF) and as they
    are in code page 437 with CR LF. What an import of the first and a run
    of quoteprep on the second write is the same file."""
    lengths = [rng.randint(0, WIDTH) for _ in range(count)]
    printable = bytes(32 + (b % 95) for b in range(256))
    pool = bytearray(rng.randbytes(sum(lengths)).translate(printable))
    # One character in 32 an e acute: two bytes in UTF-8, one in code page 437.
    for i in range(0, len(pool), 32):
        pool[i] = 0x82
    pool = bytes(pool)
    with open(text_path, "wb") as text, open(crlf_path, "wb") as crlf:
        at = 0
        chunk = []
        for n in lengths:
            # A line that is only % would make the text a fortune collection.
            chunk.append(pool[at:at + n] if pool[at:at + n] != b"%" else b"&")
            at += n
            if len(chunk) == 10000:
                block = b"\n".join(chunk) + b"\n"
                text.write(block.replace(b"\x82", "\u00e9".encode()))
                crlf.write(block.replace(b"\n", b"\r\n"))
                chunk = []
        if chunk:
            block = b"\n".join(chunk) + b"\n"
            text.write(block.replace(b"\x82", "\u00e9".encode()))
            crlf.write(block.replace(b"\n", b"\r\n"))


def expected_prep_output(path):
    """What normalising the generated input must give (no CR inside lines)."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")[:-1]
    digest = hashlib.sha256()
    for line in lines:
        digest.update(line[:WIDTH].ljust(WIDTH) + b"\r\n")
    return digest.hexdigest(), len(lines)


# ------------------------------------------------------------ the draw

def prepared_digest(d):
    """The SHA-256 of the quote file a complete run left in d, or None when
    a work file beside it says the run stopped."""
    if os.path.exists(os.path.join(d, "KV9LOGON.TEM")):
        return None
    h = hashlib.sha256()
    with open(os.path.join(d, "KV9LOGON.DAT"), "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def simulate_draw(data, seed, length=None):
    """The draw of quoteshow on a quote file: (R, draws, record reads).
    `data` may be None with a length: a sparse file, all zero bytes."""
    if length is None:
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
        if data is None:
            return b"\0" * WIDTH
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


def remove_quote_files(d):
    """The quote file and any work file in `d`, gone before a fresh run."""
    for name in ("KV9LOGON.DAT", "KV9LOGON.TEM"):
        try:
            os.unlink(os.path.join(d, name))
        except FileNotFoundError:
            pass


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


def alternate(runs, *takes):
    """Runs each of takes `runs` times, in the order A B C C B A A B C ...,
    so a drift of the machine weighs on all alike. The samples of each."""
    samples = [[] for _ in takes]
    for i in range(runs):
        order = range(len(takes)) if i % 2 == 0 else reversed(range(len(takes)))
        for k in order:
            samples[k].append(takes[k]())
    return samples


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
        self.draw_floor = os.path.abspath(os.path.join(args.floors, "draw_floor"))
        self.work = os.path.abspath(args.work)
        self.runs = args.runs
        self.prep_runs = args.prep_runs
        self.big_runs = args.big_runs
        self.runner = Runner(os.path.abspath(os.path.join(args.floors, "spawn")), self.work)
        self.env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
        self.out_path = os.path.join(self.work, "output")
        self.rng = random.Random(20240607)
        self.show_data = None  # the quote file of (a), for the scaling table

    def show_env(self, clock):
        env = dict(self.env)
        env["TZ"] = tz_for(clock)
        return env

    def quote_dir(self, name, data, heading=True, length=None):
        """A directory with the quote file (sparse when data is None) and,
        unless heading is False, the heading file."""
        d = os.path.join(self.work, name)
        os.makedirs(d)
        with open(os.path.join(d, "KV9LOGON.DAT"), "wb") as f:
            if data is None:
                f.truncate(length)
            else:
                f.write(data)
        if heading:
            with open(os.path.join(d, "KV9QUOTE.DAT"), "wb") as f:
                f.write(HEADING)
        return d

    def shown_pair(self, cwd, env):
        """Runs quoteshow once; the two quote lines it showed."""
        _, _, status = self.runner.run([self.quoteshow], cwd, env, self.out_path)
        check(status, "quoteshow")
        with open(self.out_path, "rb") as f:
            return quote_lines(f.read())

    # (a) quoteshow against the empty program, also after a trapped error.
    def show(self):
        data = make_show_file(self.rng)
        self.show_data = data
        d = self.quote_dir("show", data)
        missing = self.quote_dir("show-no-heading", data, heading=False)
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
        _, _, status = self.runner.run([self.quoteshow], missing, self.env, self.out_path)
        with open(self.out_path, "rb") as f:
            heading_empty = status == 0 and f.read().split(b"\n")[1:2] == [b""]
        if not heading_empty:
            print("warning: without a heading file the heading line was not empty",
                  file=sys.stderr)

        print("timing quoteshow (%d runs each) ..." % self.runs, flush=True)
        self.runner.run([self.empty], d, self.env)
        shows, empties, errors = alternate(
            self.runs,
            lambda: self.runner.run([self.quoteshow], d, self.env),
            lambda: self.runner.run([self.empty], d, self.env),
            lambda: self.runner.run([self.quoteshow], missing, self.env))
        for sample in shows + errors:
            check(sample[2], "quoteshow")
        show, floor, error = summary(shows), summary(empties), summary(errors)
        ratio = show["median"] / floor["median"]
        error_ratio = error["median"] / floor["median"]
        rss = max(show["rss_max"], error["rss_max"])
        rss_ok = rss <= SHOW_RSS_TARGET_KIB
        return {
            "ok": ratio <= SHOW_TARGET and error_ratio <= SHOW_ERROR_TARGET and rss_ok
                  and clock_checked and heading_empty,
            "rows": [
                "| (a) quoteshow, %d-line quote file | %s | %s (empty static C) | %.2f | <= %.2f "
                "| %s |" % (SHOW_LINES, ms(show["median"]), ms(floor["median"]), ratio,
                            SHOW_TARGET, verdict(ratio <= SHOW_TARGET)),
                "| (a) quoteshow, the same without a heading file (a trapped error) | %s | %s "
                "(empty static C) | %.2f | <= %.2f | %s |"
                % (ms(error["median"]), ms(floor["median"]), error_ratio, SHOW_ERROR_TARGET,
                   verdict(error_ratio <= SHOW_ERROR_TARGET)),
                "| (a) quoteshow peak resident set | %d KiB (max of runs) | %d KiB | | <= %d KiB "
                "| %s |" % (rss, floor["rss_max"], SHOW_RSS_TARGET_KIB, verdict(rss_ok)),
            ],
            "spread": ["quoteshow %s to %s; without a heading file %s to %s; empty program %s "
                       "to %s" % (ms(show["min"]), ms(show["max"]), ms(error["min"]),
                                  ms(error["max"]), ms(floor["min"]), ms(floor["max"]))],
            "checks": ["(a) the clock given through TZ made quoteshow show the pair the draw "
                       "gives for seed %d (record %d): %s"
                       % (seed, r, "yes" if clock_checked else "**no**"),
                       "(a) without a heading file the heading line is empty: %s"
                       % ("yes" if heading_empty else "**no**")],
            "inputs": ["(a) %d records of words, none starting with a blank, and a one-line "
                       "KV9QUOTE.DAT (none for the trapped error); no TZ in the environment "
                       "(the zone file is read, as at a login); stdout to /dev/null."
                       % SHOW_LINES],
        }

    # (c) the draw on a file where only the last pair can be shown, against
    # a C program that makes the same record reads.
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
        # The floor draws what quoteshow draws and reads what it reads.
        floor_counts = subprocess.run([self.draw_floor, str(worst), "count"], cwd=d,
                                      capture_output=True, check=True).stdout.split()
        floor_same = [int(x) for x in floor_counts] == [draws, reads]

        print("timing the pathological draw, seed %d (%d runs each) ..." % (worst, self.runs),
              flush=True)
        pathos, floors = alternate(
            self.runs,
            lambda: self.runner.run([self.quoteshow], d, self.show_env(clock_for_seed(worst))),
            lambda: self.runner.run([self.draw_floor, str(worst)], d, self.env))
        for sample in pathos + floors:
            check(sample[2], "quoteshow or the draw floor")
        patho, floor = summary(pathos), summary(floors)
        ratio = patho["median"] / floor["median"]
        return {
            "ok": ratio <= PATHOLOGICAL_TARGET and all_end and floor_same,
            "rows": ["| (c) quoteshow, pathological file, seed %d | %s | %s (draw_floor.c, the "
                     "same %d record reads) | %.2f | <= %.1f | %s |"
                     % (worst, ms(patho["median"]), ms(floor["median"]), reads, ratio,
                        PATHOLOGICAL_TARGET, verdict(ratio <= PATHOLOGICAL_TARGET))],
            "spread": ["pathological %s to %s; its floor %s to %s"
                       % (ms(patho["min"]), ms(patho["max"]), ms(floor["min"]),
                          ms(floor["max"]))],
            "checks": [
                "(c) every one of the 142 seeds ended and showed lines %d and %d: %s"
                % (LAST_FIRST_LINE, LAST_FIRST_LINE + 1, "yes" if all_end else "**no**"),
                "(c) the timed seed %d is the costliest: %d draws and %d record reads; %d of the "
                "142 seeds reach the %d-draw bound and take the pair by the scan"
                % (worst, draws, reads, fallbacks, MAX_DRAWS),
                "(c) the floor made the same draws and record reads: %s"
                % ("yes" if floor_same else "**no** (%s)" % b" ".join(floor_counts).decode()),
            ],
            "inputs": ["(c) %d records, every odd one 79 spaces but record %d; the clock is set "
                       "through TZ to a time whose hours, minutes and seconds add up to the seed; "
                       "the floor is given the seed." % (SHOW_LINES, LAST_FIRST_LINE)],
        }

    def prep_dir(self, name, source):
        """A directory and a function that puts a fresh copy of `source`
        in it as the quote file, synced to the disk."""
        d = os.path.join(self.work, name)
        os.makedirs(d)

        def fresh_input():
            remove_quote_files(d)
            dat = os.path.join(d, "KV9LOGON.DAT")
            shutil.copyfile(source, dat)
            # The copy's own write-back must not fall into the timed run.
            fd = os.open(dat, os.O_RDONLY)
            os.fsync(fd)
            os.close(fd)
            os.sync()

        return d, fresh_input

    def time_prep(self, d, fresh_input, runs):
        """quoteprep and its floor, each run on a fresh copy."""
        def timed(binary):
            fresh_input()
            return self.runner.run([binary], d, self.env)

        preps, floors = alternate(runs, lambda: timed(self.quoteprep),
                                  lambda: timed(self.prep_floor))
        for sample in preps + floors:
            check(sample[2], "quoteprep or its floor")
        return summary(preps), summary(floors)

    def time_against_prep(self, d, fresh_input, argv, what):
        """argv and a plain quoteprep in turn in d, each run on a fresh copy:
        the summaries of both."""
        def timed(command):
            fresh_input()
            return self.runner.run(command, d, self.env)

        print("timing %s (%d runs each) ..." % (what, self.prep_runs), flush=True)
        runs, preps = alternate(self.prep_runs, lambda: timed(argv),
                                lambda: timed([self.quoteprep]))
        for sample in runs + preps:
            check(sample[2], "%s or quoteprep" % what)
        return summary(runs), summary(preps)

    # (b) quoteprep against its floor, each run on a fresh copy.
    def prep(self):
        source = os.path.join(self.work, "prep-input.dat")
        print("generating the quoteprep input ...", flush=True)
        make_prep_input(self.rng, source)
        digest, lines = expected_prep_output(source)
        d, fresh_input = self.prep_dir("prep", source)

        print("checking quoteprep and its floor give the same files ...", flush=True)
        echoes = []
        results_match = True
        for binary in (self.quoteprep, self.prep_floor):
            fresh_input()
            _, _, status = self.runner.run([binary], d, self.env, self.out_path)
            check(status, binary)
            if prepared_digest(d) != digest:
                results_match = False
                print("warning: %s did not write the expected quote file" % binary,
                      file=sys.stderr)
            with open(self.out_path, "rb") as f:
                echoes.append(hashlib.sha256(f.read()).hexdigest())
        echoes_match = echoes[0] == echoes[1]
        if not echoes_match:
            print("warning: the floor's echo differs from quoteprep's", file=sys.stderr)

        print("timing quoteprep (%d runs each) ..." % self.prep_runs, flush=True)
        prep, floor = self.time_prep(d, fresh_input, self.prep_runs)
        self.prep_full = (lines, prep, floor)
        ratio = prep["median"] / floor["median"]
        return {
            "ok": ratio <= PREP_TARGET and results_match and echoes_match,
            "rows": ["| (b) quoteprep, %d lines of 0-%d characters | %s | %s (prep_floor.c) "
                     "| %.2f | <= %.2f | %s |"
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

    # (i) quoteprep --import of an editor's text against quoteprep on the same
    # lines already in code page 437 with CR LF, each run on a fresh copy.
    def import_text(self):
        text = os.path.join(self.work, "import-input.txt")
        crlf = os.path.join(self.work, "import-input.dat")
        print("generating the import input ...", flush=True)
        make_import_inputs(self.rng, text, crlf)
        digest, lines = expected_prep_output(crlf)
        d, fresh_input = self.prep_dir("import", crlf)
        shutil.copyfile(text, os.path.join(d, "quotes.txt"))

        importing = [self.quoteprep, "--import", "quotes.txt"]
        print("checking the import and quoteprep give the same file ...", flush=True)
        results_match = True
        for argv in (importing, [self.quoteprep]):
            fresh_input()
            _, _, status = self.runner.run(argv, d, self.env)
            check(status, " ".join(argv))
            if prepared_digest(d) != digest:
                results_match = False
                print("warning: %s did not write the expected quote file" % " ".join(argv),
                      file=sys.stderr)
        imp, prep = self.time_against_prep(d, fresh_input, importing, "the import")
        ratio = imp["median"] / prep["median"]
        return {
            "ok": ratio <= IMPORT_TARGET and results_match,
            "rows": ["| (i) quoteprep --import, %d lines of 0-%d characters (UTF-8, LF) | %s | "
                     "%s (quoteprep on the same lines in CR LF) | %.2f | <= %.2f | %s |"
                     % (lines, WIDTH, ms(imp["median"]), ms(prep["median"]), ratio,
                        IMPORT_TARGET, verdict(ratio <= IMPORT_TARGET))],
            "spread": ["the import %s to %s; quoteprep on its lines %s to %s"
                       % (ms(imp["min"]), ms(imp["max"]), ms(prep["min"]), ms(prep["max"]))],
            "checks": ["(i) the import and quoteprep both left the expected quote file (%d "
                       "records): %s" % (lines, "yes" if results_match else "**no**")],
            "inputs": ["(i) %d lines of 0 to %d printable ASCII characters, every 32nd an e "
                       "acute (uniform length, fixed seed): in UTF-8 with LF for the import, "
                       "in code page 437 with CR LF as the quote file for quoteprep; every run "
                       "starts from a fresh copy of the quote file, synced to the disk; stdout "
                       "to /dev/null." % (PREP_LINES, WIDTH)],
        }

    # (g) quoteprep --import of a 1 GB text against writing the same quote
    # file in large blocks with one fsync and a rename; its peak memory, and
    # that of 100 MB of empty lines and of one 100 MB line, which it refuses.
    def gigabyte(self):
        d = os.path.join(self.work, "gigabyte")
        os.makedirs(d)
        text = os.path.join(d, "quotes.txt")
        expected = os.path.join(self.work, "gigabyte-expected.dat")
        print("generating the 1 GB text ...", flush=True)
        block_lines = 10000
        pool = bytearray(self.rng.randbytes(block_lines * WIDTH).translate(
            bytes(32 + (b % 95) for b in range(256))))
        for i in range(0, len(pool), 32):
            pool[i] = 0x82
        for i in range(0, len(pool), WIDTH):
            pool[i] = ord("Q")  # no line starts blank, so every quotation can be shown
        lines = [bytes(pool[i:i + WIDTH]) for i in range(0, len(pool), WIDTH)]
        cp437 = b"".join(line + b"\r\n" for line in lines)
        utf8 = b"".join(line + b"\n" for line in lines).replace(b"\x82", "\u00e9".encode())
        with open(text, "wb") as t, open(expected, "wb") as e:
            for _ in range(GIGABYTE_LINES // block_lines):
                t.write(utf8)
                e.write(cp437)
        text_bytes = os.path.getsize(text)
        digest = hashlib.sha256()
        for _ in range(GIGABYTE_LINES // block_lines):
            digest.update(cp437)
        digest = digest.hexdigest()
        dat = os.path.join(d, "KV9LOGON.DAT")

        def fresh():
            remove_quote_files(d)
            with open(dat, "wb") as f:
                f.write(record(b"an old quotation") + record(b"its second line"))
                os.fsync(f.fileno())
            os.sync()

        def timed(argv):
            fresh()
            return self.runner.run(argv, d, self.env)

        importing = [self.quoteprep, "--import", "quotes.txt"]
        floor = ["/bin/sh", "-c", "dd if='%s' of=KV9LOGON.TEM bs=1M conv=fsync status=none && "
                 "mv KV9LOGON.TEM KV9LOGON.DAT" % expected]
        print("timing the 1 GB import and its floor (%d runs each) ..." % self.big_runs,
              flush=True)
        imports, floors = alternate(self.big_runs, lambda: timed(importing),
                                    lambda: timed(floor))
        for sample in imports + floors:
            check(sample[2], "the 1 GB import or its floor")
        same = prepared_digest(d) == digest  # the floor's run came last or first: check both
        timed(importing)
        same = same and prepared_digest(d) == digest
        # The export of that quote file, its text to /dev/null: read in blocks, whatever
        # the file's length.
        exported = self.runner.run([self.quoteprep, "--export"], d, self.env)
        check(exported[2], "the 1 GB export")
        imp, flo = summary(imports), summary(floors)
        os.unlink(expected)

        odd = []
        for what, name, content in (("100 MB of empty lines", "empty.txt", b"\n"),
                                    ("one 100 MB line", "long.txt", b"x")):
            with open(os.path.join(d, name), "wb") as f:
                for _ in range(100):
                    f.write(content * (ODD_TEXT_BYTES // 100))
            fresh()
            wall, rss, status = self.runner.run([self.quoteprep, "--import", name], d, self.env)
            kept = open(dat, "rb").read() == record(b"an old quotation") + record(
                b"its second line")
            odd.append((what, wall, rss, status == 1 and kept))
            os.unlink(os.path.join(d, name))
        fresh()
        os.unlink(text)

        ratio = imp["median"] / flo["median"]
        rss = max([imp["rss_max"], exported[1]] + [o[2] for o in odd])
        ok = ratio <= GIGABYTE_TARGET and rss <= GIGABYTE_RSS_TARGET_KIB and same and all(
            o[3] for o in odd)
        rows = ["| (g) quoteprep --import of a %d MB text (%d lines) | %s, peak RSS %d KiB | %s "
                "(dd bs=1M conv=fsync, then mv) | %.2f | <= %.2f | %s |"
                % (text_bytes // 1_000_000, GIGABYTE_LINES, ms(imp["median"]), imp["rss_max"],
                   ms(flo["median"]), ratio, GIGABYTE_TARGET, verdict(ratio <= GIGABYTE_TARGET))]
        rows.append("| (g) quoteprep --export of that quote file, to /dev/null | %s, peak RSS %d KiB "
                    "| | | <= %d KiB | %s |" % (ms(exported[0]), exported[1],
                                                GIGABYTE_RSS_TARGET_KIB,
                                                verdict(exported[1] <= GIGABYTE_RSS_TARGET_KIB)))
        for what, wall, kib, refused in odd:
            rows.append("| (g) quoteprep --import of %s (refused: %s) | %s, peak RSS %d KiB | | "
                        "| <= %d KiB | %s |" % (what, "yes" if refused else "**no**", ms(wall),
                                                kib, GIGABYTE_RSS_TARGET_KIB,
                                                verdict(kib <= GIGABYTE_RSS_TARGET_KIB)))
        return {
            "ok": ok,
            "rows": rows,
            # The floor's fsync of 1 GB swings with the other writers of a shared disk: the
            # import's median against the floor's fastest run is the ratio that holds on a
            # quiet one.
            "spread": ["the 1 GB import %s to %s; its floor %s to %s; the import's median "
                       "against the floor's fastest run %.2f"
                       % (ms(imp["min"]), ms(imp["max"]), ms(flo["min"]), ms(flo["max"]),
                          imp["median"] / flo["min"])],
            "checks": ["(g) the 1 GB import left the expected quote file (%d records): %s; the "
                       "empty lines and the long line were refused with the quote file kept: %s"
                       % (GIGABYTE_LINES, "yes" if same else "**no**",
                          "yes" if all(o[3] for o in odd) else "**no**")],
            "inputs": ["(g) %d lines of 79 printable ASCII characters, every 32nd an e acute "
                       "(UTF-8, LF; a block of 10,000 random lines repeated); the quote file "
                       "before each run is one quotation, synced; the floor copies the expected "
                       "quote file; the text is in the page cache for both; 100 MB of LF, and "
                       "100 MB of x without a line end." % GIGABYTE_LINES],
        }

    # (d) quoteprep --draws on 32000 lines against a plain quoteprep of the
    # same file, each run on a fresh copy.
    def draws(self):
        data = self.show_data if self.show_data is not None else make_show_file(self.rng)
        source = os.path.join(self.work, "draws-input.dat")
        with open(source, "wb") as f:
            f.write(data)
        d, fresh_input = self.prep_dir("draws", source)
        listing = [self.quoteprep, "--draws"]

        print("checking the listing against the draw of every seed ...", flush=True)
        fresh_input()
        _, _, status = self.runner.run(listing, d, self.env, self.out_path)
        check(status, "quoteprep --draws")
        listed = {}
        with open(self.out_path, "rb") as f:
            for line in f.read().decode("utf-8").splitlines():
                if " of the day (" not in line:
                    continue
                first = int(line.split(":")[1])
                seeds = line.split("), ")[1].split(":")[0].split()[1:]
                for seed in seeds:
                    listed[int(seed)] = first
        expected = {seed: simulate_draw(data, seed)[0] for seed in range(142)}
        listing_matches = listed == expected
        if not listing_matches:
            print("warning: the listing differs from the draw of some seed", file=sys.stderr)

        lst, prep = self.time_against_prep(d, fresh_input, listing, "the listing")
        ratio = lst["median"] / prep["median"]
        return {
            "ok": ratio <= DRAWS_TARGET and listing_matches,
            "rows": ["| (d) quoteprep --draws, %d lines | %s | %s (quoteprep on the same file) "
                     "| %.2f | <= %.2f | %s |"
                     % (SHOW_LINES, ms(lst["median"]), ms(prep["median"]), ratio,
                        DRAWS_TARGET, verdict(ratio <= DRAWS_TARGET))],
            "spread": ["the listing %s to %s; quoteprep on the file %s to %s"
                       % (ms(lst["min"]), ms(lst["max"]), ms(prep["min"]), ms(prep["max"]))],
            "checks": ["(d) the listing names, for each of the 142 seeds, the pair that "
                       "simulate_draw gives: %s" % ("yes" if listing_matches else "**no**")],
            "inputs": ["(d) the quote file of (a), %d prepared lines; every run starts from a "
                       "fresh copy, synced to the disk; stdout to /dev/null." % SHOW_LINES],
        }

    # How the cost grows with the work: quoteshow on quote files of three
    # sizes, quoteprep per line at three sizes.
    def scaling(self):
        tables = ["", "## How the cost grows with the work", ""]
        data = self.show_data if self.show_data is not None else make_show_file(self.rng)
        files = [("2 records", self.quote_dir("scale-2", data[:2 * RECORD]), 2 * RECORD),
                 ("%d lines" % SHOW_LINES, self.quote_dir("scale-32000", data), len(data)),
                 ("1 GiB, sparse", self.quote_dir("scale-1g", None, length=SPARSE_LENGTH),
                  SPARSE_LENGTH)]
        # On the sparse file the number of draws depends on the seed.
        sparse_draws = [simulate_draw(None, seed, SPARSE_LENGTH)[1] for seed in range(142)]
        print("timing quoteshow on three quote file sizes (%d runs each) ..." % self.runs,
              flush=True)
        takes = [lambda d=d: self.runner.run([self.quoteshow], d, self.env) for _, d, _ in files]
        samples = alternate(self.runs, *takes)
        for runs in samples:
            for sample in runs:
                check(sample[2], "quoteshow")
        middle = summary(samples[1])["median"]
        tables += ["quoteshow, no TZ (the zone file read), medians of %d runs in turn:"
                   % self.runs, "",
                   "| Quote file | Length | Median | Ratio to %d lines |" % SHOW_LINES,
                   "|---|---|---|---|"]
        for (what, _, length), runs in zip(files, samples):
            tables.append("| %s | %d bytes | %s | %.2f |"
                          % (what, length, ms(summary(runs)["median"]),
                             summary(runs)["median"] / middle))
        tables += ["", "On the sparse file a seed takes %d to %d draws (median %d) before an odd "
                   "record number of at most %d comes up; every one of them is read as zero "
                   "bytes and shown." % (min(sparse_draws), max(sparse_draws),
                                         statistics.median(sparse_draws), LAST_DRAWABLE)]

        rows = []
        if getattr(self, "prep_full", None) is not None:
            source_full = os.path.join(self.work, "prep-input.dat")
            for count in SCALING_PREP_LINES:
                source = os.path.join(self.work, "prep-input-%d.dat" % count)
                with open(source_full, "rb") as src, open(source, "wb") as dst:
                    lines = src.read().split(b"\r\n")[:count]
                    dst.write(b"\r\n".join(lines) + b"\r\n")
                d, fresh_input = self.prep_dir("prep-%d" % count, source)
                print("timing quoteprep on %d lines (%d runs each) ..." % (count, self.prep_runs),
                      flush=True)
                prep, floor = self.time_prep(d, fresh_input, self.prep_runs)
                rows.append((count, prep, floor))
            rows.append(self.prep_full)
            tables += ["", "quoteprep and its floor per line, medians of %d runs each in turn, "
                       "each from a fresh copy (the lines are the first ones of the input of b; "
                       "the fsync of the work file and of the directory and the rename are in "
                       "every run):" % self.prep_runs, "",
                       "| Lines | quoteprep | per line | floor per line | Ratio |",
                       "|---|---|---|---|---|"]
            for count, prep, floor in rows:
                tables.append("| %d | %s | %.3f us | %.3f us | %.2f |"
                              % (count, ms(prep["median"]), prep["median"] / count / 1e3,
                                 floor["median"] / count / 1e3, prep["median"] / floor["median"]))
        return {"ok": True, "rows": [], "spread": [], "checks": [], "inputs": [],
                "tables": tables}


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
        "in turn (A B B A ..., with three programs A B C C B A ...); %d runs each for quoteshow, "
        "%d for quoteprep."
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
    for part in parts:
        lines += part.get("tables", [])
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the release build directory")
    parser.add_argument("--floors", required=True, help="directory of the built floors")
    parser.add_argument("--work", required=True, help="an empty scratch directory")
    parser.add_argument("--runs", type=int, default=41)
    parser.add_argument("--prep-runs", type=int, default=31)
    parser.add_argument("--big-runs", type=int, default=5,
                        help="runs of each side of the 1 GB import (g)")
    parser.add_argument("--only", default="abcdigs",
                        help="the figures to take: a, b, c, d (the draws listing), i (the "
                             "import), g (the 1 GB import and its memory), and s for the "
                             "scaling table")
    parser.add_argument("--out", help="where to write the results (Markdown)")
    parser.add_argument("--note", default="", help="a line added to the results")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    if args.out:
        args.out = os.path.abspath(args.out)  # the runs change directory

    bench = Bench(args)
    load_before = os.getloadavg()
    parts = []
    for key, take in (("a", bench.show), ("c", bench.pathological), ("b", bench.prep),
                      ("d", bench.draws), ("i", bench.import_text), ("g", bench.gigabyte),
                      ("s", bench.scaling)):
        if key in args.only:
            parts.append(take())
    text = report(args, sorted(parts, key=lambda p: p["rows"][0] if p["rows"] else "~"),
                  load_before, os.getloadavg())
    print()
    print(text)
    if args.out:
        # The figures measured by hand, and their history, stay below the
        # run's own.
        kept = ""
        if os.path.exists(args.out):
            with open(args.out) as f:
                old = f.read()
            at = old.find(HAND_MEASURED)
            if at >= 0:
                kept = "\n" + old[at:]
        with open(args.out, "w") as f:
            f.write(text + kept)
    return 0 if all(p["ok"] for p in parts) else 1


HAND_MEASURED = "## Measured by hand"

if __name__ == "__main__":
    sys.exit(main())
