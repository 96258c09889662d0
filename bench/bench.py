"""Packing and unpacking against a plain copy, under Wine.

Builds its inputs (seeded, so every run measures the same bytes) in a scratch
directory, then runs every program of one input in turn, repetition after
repetition in shuffled order, so that a noisy machine slows all of them alike.
Prints one table: medians, the ratio of each program to its reference taken
within each repetition, and the peak resident memory of vok and pkvok for the
inputs and for the same inputs at ten times the size.

Run it through bench/run.sh, which builds the programs first."""
import argparse
import os
import re
import random
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("VOK_BUILD", ROOT / "build")).resolve()
BIN = BUILD / "bin"
# The payload's offset, as common/payload.h sets it for the stub and pkvok.
STUB_SIZE = int(re.search(r"stub_size = (\d+);",
                          (ROOT / "common" / "payload.h").read_text()).group(1))
NAME_FIELD = 1024
MIB = 1024 * 1024
KIB = 1024

# Targets: ratios to the reference measured in the same run, and the growth
# of peak memory from an input to the same input at ten times the size.
PACK_TARGET = 1.2
RUN_TARGET = 1.2
# pkvok --compress: a.exe at most half the size, started at most 10 % slower.
COMPRESSED_SIZE_TARGET = 0.5
COMPRESSED_RUN_TARGET = 1.1
MEMORY_TARGET_KIB = 1024
# The cached mode (pkvok --cache), against a.exe without it: a second start
# reuses the entry, a first start makes it.
CACHED_TARGET = {"php": 0.3, "small": 0.1}
CACHED_FIRST_TARGET = 1.25
# The floor: a cached start against the least any launcher does (start
# php.exe from the entry and wait); a.exe on a few large files against a copy.
FLOOR_TARGET = 1.25
LARGE_RUN_TARGET = 1.0
CACHE_PACK_TARGET = 1.2


# ---------------------------------------------------------------- inputs

# The stand-in interpreter ends at once; a real PHP would stop at exit(0).
INDEX_PHP = b"<?php exit(0);\n# standin: exit 0\n"

EXTENSIONS = [
    "bz2", "com_dotnet", "curl", "dba", "dl_test", "enchant", "exif", "ffi", "fileinfo", "ftp",
    "gd", "gettext", "gmp", "imap", "intl", "ldap", "mbstring", "mysqli", "oci8_19", "odbc",
    "opcache", "openssl", "pdo_firebird", "pdo_mysql", "pdo_oci", "pdo_odbc", "pdo_pgsql",
    "pdo_sqlite", "pgsql", "shmop", "snmp", "soap", "sockets", "sodium", "sqlite3", "sysvshm",
    "tidy", "xsl", "zend_test", "zip", "xdebug", "apcu", "igbinary", "redis", "yaml",
]
LIBRARIES = [
    "libcrypto-3.dll", "libssl-3.dll", "libsasl.dll", "libssh2.dll", "nghttp2.dll", "libpq.dll",
    "icudt72.dll", "icuin72.dll", "icuio72.dll", "icuuc72.dll", "libenchant2.dll",
    "libsodium.dll", "glib-2.dll", "gmodule-2.dll", "phpdbg.exe",
]
TOP_TEXTS = ["license.txt", "news.txt", "readme-redist-bins.txt", "snapshot.txt",
             "php.ini-development", "php.ini-production", "install.txt", "deplister.exe"]


# What the contents are made of: the sizes alone decide a plain copy's cost,
# but compression needs bytes as compressible as the real files. Measured on
# PHP for Windows with LZ4-HC in 64 KiB blocks: DLLs and executables come to
# about 38 % of their size, PHP sources and texts to about 17 %. Each pool is
# made to match: runs of fresh bytes between copies of earlier stretches,
# within the 64 KiB a block can reach back.
BINARY_POOL = (0.4, 40, None)  # share of fresh runs, mean copy length, alphabet
TEXT_POOL = (0.1, 80, b"abcdefghijklmnopqrstuvwxyz     \n$();{}->=_ABCDEFGHIJKLMNOPQRSTUVWXYZ"
             b"0123456789")
TEXT_SUFFIXES = (".php", ".txt", ".cnf", ".def", ".exp", "-development", "-production")


def lz_pool(rng: random.Random, size: int, fresh_share: float, mean_copy: int,
            alphabet: bytes) -> bytes:
    def fresh(n):
        return rng.randbytes(n) if alphabet is None else bytes(rng.choices(alphabet, k=n))

    out = bytearray(fresh(4096))
    while len(out) < size:
        if rng.random() < fresh_share:
            out += fresh(rng.randrange(1, 16))
        else:
            n = rng.randrange(4, 2 * mean_copy)
            start = len(out) - rng.randrange(n, min(len(out), 60000))
            out += out[start:start + n]
    return bytes(out[:size])


class Contents:
    """Seeded file contents: slices of one pool for binaries and one for
    texts, so that hundreds of megabytes are written quickly and the same
    seed gives the same bytes."""

    def __init__(self, rng: random.Random):
        self.rng = rng
        self.binary = lz_pool(rng, 8 * MIB, *BINARY_POOL)
        self.text = lz_pool(rng, 4 * MIB, *TEXT_POOL)

    def write(self, path: Path, size: int):
        path.parent.mkdir(parents=True, exist_ok=True)
        pool = self.text if path.name.endswith(TEXT_SUFFIXES) else self.binary
        start = self.rng.randrange(len(pool))
        with open(path, "wb") as f:
            while size > 0:
                piece = pool[start:start + size]
                f.write(piece)
                size -= len(piece)
                start = 0


def php_ini(rng: random.Random) -> bytes:
    """About 70 KB in the manner of php.ini-production: long comment blocks,
    empty lines, settings, some of them pointing into the application."""
    lines = []
    while sum(len(line) + 2 for line in lines) < 70_000:
        for _ in range(rng.randrange(4, 20)):
            words = " ".join(rng.choice(["the", "value", "of", "directive", "sets", "PHP",
                                         "default", "when", "is", "file", "path", "on"])
                             for _ in range(rng.randrange(3, 12)))
            lines.append("; " + words)
        lines.append("")
        lines.append(rng.choice([
            'extension_dir = "<<TEMP>>/php/ext"', 'session.save_path = "<<TEMP>>"',
            'include_path = ".;<<TEMP>>/app"', "memory_limit = 128M", "display_errors = Off",
            "extension=" + rng.choice(EXTENSIONS), "max_execution_time = 30",
        ]))
        lines.append("")
    return "\r\n".join(lines).encode("ascii") + b"\r\n"


def log_uniform(rng: random.Random, low: int, high: int) -> float:
    return low * (high / low) ** rng.random()


def scaled_sizes(rng: random.Random, n: int, low: int, high: int, total: int) -> list:
    """n sizes between low and high that add up to about total: drawn
    evenly on a log scale, then scaled towards the total and kept in range."""
    sizes = [log_uniform(rng, low, high) for _ in range(n)]
    for _ in range(50):
        factor = total / sum(sizes)
        sizes = [min(high, max(low, size * factor)) for size in sizes]
    return [int(size) for size in sizes]


def common_files(pack: Path, rng: random.Random):
    """What every application folder needs to run: the entry script, the
    stand-in interpreter and its configuration."""
    (pack / "php").mkdir(parents=True, exist_ok=True)
    (pack / "index.php").write_bytes(INDEX_PHP)
    shutil.copyfile(BIN / "php_standin.exe", pack / "php" / "php.exe")
    (pack / "php" / "php.ini").write_bytes(php_ini(rng))


def make_php_tree(pack: Path, scale: int, seed: int):
    """Shaped like PHP for Windows with an application beside it: one large
    DLL of 10 MB, 60 extensions and libraries of 100 KB to 2 MB, a few
    hundred small files; 35 MB in all. scale multiplies every size."""
    rng = random.Random(seed)
    contents = Contents(rng)
    common_files(pack, rng)
    php = pack / "php"
    contents.write(php / "php8ts.dll", 10 * MIB * scale)
    medium = [php / "ext" / f"php_{name}.dll" for name in EXTENSIONS] + [php / n for n in LIBRARIES]
    for path, size in zip(medium, scaled_sizes(rng, len(medium), 100 * KIB, 2 * MIB, 22 * MIB)):
        contents.write(path, size * scale)
    small = [php / name for name in TOP_TEXTS]
    small += [php / "extras" / "ssl" / "openssl.cnf", php / "lib" / "enchant" / "libenchant2_hunspell.dll"]
    small += [php / "dev" / f"php8ts.{n}" for n in ("lib", "exp", "def")]
    modules = ["Http", "Console", "Database", "Cache", "Mail", "View", "Auth", "Queue", "Log",
               "Routing", "Validation", "Events", "Support", "Filesystem", "Session"]
    for i in range(280):
        module = modules[i % len(modules)]
        small.append(pack / "app" / "src" / module / f"{module}{i:03d}.php")
    for path, size in zip(small, scaled_sizes(rng, len(small), 200, 40 * KIB, int(2.6 * MIB))):
        contents.write(path, size * scale)


def make_small_tree(pack: Path, scale: int, seed: int):
    """5,000 files of 2 KB in folders of 100, as a vendor tree; scale
    multiplies the number of files."""
    rng = random.Random(seed)
    contents = Contents(rng)
    common_files(pack, rng)
    for i in range(5000 * scale):
        contents.write(pack / "vendor" / f"package{i // 100:03d}" / f"file{i % 100:02d}.php", 2048)


def make_large_tree(pack: Path, scale: int, seed: int, total: int = 400 * MIB):
    """Ten large files, as an application that bundles a database or media:
    the bytes, not the files, are the cost. scale multiplies the total."""
    rng = random.Random(seed)
    contents = Contents(rng)
    common_files(pack, rng)
    for i, size in enumerate(scaled_sizes(rng, 10, total // 40, total // 4, total)):
        contents.write(pack / "data" / f"part{i}.bin", size * scale)


@dataclass
class Tree:
    key: str
    label: str
    maker: object
    scale: int
    work: Path = None  # holds vok.exe, pack, run\ with a.exe, runz\ with the compressed one
    files: int = 0
    dirs: int = 0
    size: int = 0
    compressed_size: int = 0  # of runz\a.exe
    full: bool = True  # every row; else only the plain and cached ones (large input)

    @property
    def pack(self) -> Path:
        return self.work / "pack"

    def packed_size(self) -> int:
        return STUB_SIZE + (NAME_FIELD + 4) * (self.files + self.dirs) + self.size


def build_tree(tree: Tree, scratch: Path, seed: int):
    tree.work = scratch / f"{tree.key}-x{tree.scale}"
    tree.maker(tree.pack, tree.scale, seed)
    shutil.copyfile(BIN / "vok.exe", tree.work / "vok.exe")
    (tree.work / "run").mkdir()
    (tree.work / "runz").mkdir()
    for p in tree.pack.rglob("*"):
        if p.is_dir():
            tree.dirs += 1
        else:
            tree.files += 1
            tree.size += p.stat().st_size


# ---------------------------------------------------------------- Wine

def winpath(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


class Wine:
    def __init__(self, prefix: Path, scratch: Path):
        self.prefix = prefix
        self.time_report = scratch / "time.txt"
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", LC_ALL="en_US.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        if not (prefix / "system.reg").exists():
            prefix.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["wineboot", "-i"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A persistent server keeps every start as cheap as the one before.
        subprocess.run(["wineserver", "-p60"], env=self.env, check=False)

    def temp_dir(self) -> Path:
        """The directory Wine's TMP names: where both a.exe and ref_run
        unpack."""
        found = sorted((self.prefix / "drive_c" / "users").glob("*/Temp"))
        found = [p for p in found if p.parent.name != "Public"]
        return found[0]

    def start(self, command: list, cwd: Path):
        return subprocess.Popen(["wine"] + [str(c) for c in command], cwd=cwd, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def server_pid(self):
        """The wineserver of this prefix: it works in a directory named for
        the prefix's device and inode."""
        st = self.prefix.stat()
        name = f"server-{st.st_dev:x}-{st.st_ino:x}"
        # A server just started (after a first wineboot) may take a moment
        # to settle in its directory.
        for _ in range(50):
            for proc in Path("/proc").iterdir():
                try:
                    if proc.name.isdigit() and os.readlink(proc / "cwd").endswith("/" + name):
                        return int(proc.name)
                except OSError:
                    pass
            subprocess.run(["wineserver", "-p60"], env=self.env, check=False)
            time.sleep(0.1)
        sys.exit(f"no wineserver found for {self.prefix}")

    def server_cpu(self) -> float:
        """Seconds of CPU the wineserver has used; each file a Windows
        program opens or creates costs some of it there. A server that has
        gone (60 s without clients) is started again first."""
        for _ in range(2):
            try:
                return int(Path(f"/proc/{self.server}/schedstat").read_text().split()[0]) / 1e9
            except (AttributeError, OSError):
                subprocess.run(["wineserver", "-p60"], env=self.env, check=False)
                self.server = self.server_pid()
        sys.exit("cannot read the wineserver's CPU time")

    def timed(self, command: list, cwd: Path):
        """Wall time and CPU time in seconds, and the exit status, of one
        run. CPU time is the program's process (wait4 counts it exactly)
        and the wineserver's share; a child such as php.exe runs as a
        process of its own and is not in it."""
        server = self.server_cpu()
        t0 = time.perf_counter()
        p = self.start(command, cwd)
        _, status, usage = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - t0
        cpu = usage.ru_utime + usage.ru_stime + self.server_cpu() - server
        p.returncode = os.waitstatus_to_exitcode(status)
        return elapsed, cpu, p.returncode

    @staticmethod
    def find_process(text: str):
        for proc in Path("/proc").iterdir():
            try:
                if proc.name.isdigit() and text.encode() in (proc / "cmdline").read_bytes():
                    return proc.name
            except OSError:
                pass
        return None

    def peak_memory(self, command: list, cwd: Path, started: str = None):
        """Peak resident size in KiB of the process that runs the Windows
        program, and its exit status. Wine runs the program inside the very
        process that `wine` execs into (the exe is mapped there, and a child
        such as php.exe becomes a process of its own), so the VmHWM of that
        pid is the program's peak, Wine's own DLLs included, which are the
        same for every input. It is read from /proc every 2 ms while the
        program runs. Beside it, the maximum resident size that
        /usr/bin/time gets from wait4 for the same process: a coarser
        figure, as the kernel keeps it from per-CPU counters, and the reason
        it runs under /usr/bin/time at all is that a process started
        straight from this script would carry this script's own resident
        size into wait4's figure. With started, the program measured is the
        process that command starts whose command line holds that text
        (a.exe started by the launcher); /usr/bin/time's figure is then the
        launcher's."""
        report = self.time_report
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(report), "wine"]
                             + [str(c) for c in command], cwd=cwd, env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        children = Path(f"/proc/{p.pid}/task/{p.pid}/children")
        program = None
        hwm = 0
        while p.poll() is None:
            try:
                if program is None:
                    program = (children.read_text().split()[0] if started is None
                               else self.find_process(started))
                for line in Path(f"/proc/{program}/status").read_text().splitlines():
                    if line.startswith("VmHWM:"):
                        hwm = max(hwm, int(line.split()[1]))
            except (OSError, IndexError, ValueError, TypeError):
                pass  # not started yet, or ended between the two reads
            time.sleep(0.002)
        maxrss = int(report.read_text().split()[-1])
        report.unlink()
        return hwm, maxrss, p.returncode


# ---------------------------------------------------------------- measuring

@dataclass
class Program:
    key: str
    command: list
    cwd: Path
    times: list = field(default_factory=list)
    cpu: list = field(default_factory=list)
    before: object = None  # called, untimed, before each run


def limited(exe: Path, home: Path, args: list = ()) -> list:
    """exe started by the test launcher with a standard user's token and
    LOCALAPPDATA home: Wine's own token is an administrator's, which never
    uses the cache. The launcher's start is in every such row alike."""
    line = " ".join('"' + a + '"' for a in [winpath(exe)] + list(args)).encode("ascii").hex()
    return [BIN / "launcher.exe", winpath(exe).encode("ascii").hex(), line, "-",
            "set", "LOCALAPPDATA", winpath(home).encode("ascii").hex(), "limited"]


def cache_entry(tree: Tree) -> Path:
    """The application folder of the entry that the second starts reuse."""
    found = sorted((tree.work / "home-second" / "vok").glob("*/app/index.php"))
    if len(found) != 1:
        sys.exit(f"expected one cache entry below {tree.work / 'home-second'}, found {found}")
    return found[0].parent


def programs_for(tree: Tree) -> list:
    pack = tree.pack
    run = tree.work / "run"
    first_home = tree.work / "home-first"

    def no_entry():
        shutil.rmtree(first_home / "vok", ignore_errors=True)

    if not tree.full:
        return [
            Program("pkvok", [BIN / "pkvok.exe"], tree.work),
            Program("pkvok --cache", [BIN / "pkvok.exe", "--cache"], tree.work),
            Program("ref_pack", [BIN / "ref_pack.exe"], tree.work),
            Program("a.exe", [run / "a.exe"], run),
            Program("ref_run", [BIN / "ref_run.exe", winpath(pack)], run),
        ]
    return [
        Program("pkvok", [BIN / "pkvok.exe"], tree.work),
        Program("pkvok --compress", [BIN / "pkvok.exe", "--compress"], tree.work),
        Program("pkvok --cache", [BIN / "pkvok.exe", "--cache"], tree.work),
        Program("ref_pack", [BIN / "ref_pack.exe"], tree.work),
        Program("a.exe", [run / "a.exe"], run),
        Program("a.exe compressed", [tree.work / "runz" / "a.exe"], tree.work / "runz"),
        Program("ref_run", [BIN / "ref_run.exe", winpath(pack)], run),
        Program("php", [pack / "php" / "php.exe", "-c" + winpath(pack / "php"),
                        winpath(pack / "index.php")], run),
        Program("a.exe limited", limited(run / "a.exe", tree.work / "home-plain"), run),
        Program("cached first", limited(run / "cached.exe", first_home), run, before=no_entry),
        Program("cached second", limited(run / "cached.exe", tree.work / "home-second"), run),
        # What the launcher itself adds: its start, and one CreateProcess.
        Program("standin", [BIN / "php_standin.exe"], run),
        Program("standin limited", limited(BIN / "php_standin.exe", tree.work / "home-plain"), run),
        # The floor of a cached start: php.exe of the same entry, the same
        # arguments, started and waited for, nothing else.
        Program("launch only", limited(BIN / "launch_only.exe", tree.work / "home-plain",
                                       [winpath(cache_entry(tree))]), run),
    ]


def make_packed(wine: Wine, tree: Tree):
    """a.exe for the tree, by pkvok, checked against the size the payload
    format gives; run\a.exe is a copy that later packing leaves alone."""
    target = tree.work / "run" / "a.exe"
    status = wine.timed([BIN / "pkvok.exe"], tree.work)[2]
    if status != 0:
        sys.exit(f"pkvok failed on {tree.work} (status {status})")
    shutil.copyfile(tree.work / "a.exe", target)
    if target.stat().st_size != tree.packed_size():
        sys.exit(f"{target} is {target.stat().st_size} bytes, expected {tree.packed_size()}")
    if tree.full:
        status = wine.timed([BIN / "pkvok.exe", "--compress"], tree.work)[2]
        if status != 0:
            sys.exit(f"pkvok --compress failed on {tree.work} (status {status})")
        shutil.copyfile(tree.work / "a.exe", tree.work / "runz" / "a.exe")
        tree.compressed_size = (tree.work / "runz" / "a.exe").stat().st_size
    status = wine.timed([BIN / "pkvok.exe", "--cache"], tree.work)[2]
    if status != 0:
        sys.exit(f"pkvok --cache failed on {tree.work} (status {status})")
    shutil.copyfile(tree.work / "a.exe", tree.work / "run" / "cached.exe")
    for home in ("home-first", "home-second", "home-plain", "home-memory"):
        (tree.work / home).mkdir(exist_ok=True)
    if tree.full:
        # The entry that second starts reuse, and that launch_only runs from.
        cached = tree.work / "run" / "cached.exe"
        status = wine.timed(limited(cached, tree.work / "home-second"), tree.work / "run")[2]
        if status != 0:
            sys.exit(f"the first cached start on {tree.work} failed (status {status})")


def check_status(prog: Program, status: int):
    if status != 0:
        sys.exit(f"{prog.key} ({' '.join(map(str, prog.command))}) ended with status {status}")


def check_temp_empty(wine: Wine):
    left = [p.name for p in wine.temp_dir().iterdir() if p.name.startswith(("vok", "ref"))]
    if left:
        sys.exit(f"left behind in {wine.temp_dir()}: {left}")


def measure_times(wine: Wine, tree: Tree, progs: list, reps: int, seed: int):
    # One round unmeasured: caches, Wine's DLLs, the first a.exe start.
    for prog in progs:
        if prog.before:
            prog.before()
        check_status(prog, wine.timed(prog.command, prog.cwd)[2])
    # A fresh order every repetition: a run that creates and deletes
    # thousands of files leaves the file system busy for the next one, and
    # a fixed order would always hand that to the same program.
    rng = random.Random(seed)
    for rep in range(reps):
        for prog in rng.sample(progs, len(progs)):
            if prog.before:
                prog.before()
            elapsed, cpu, status = wine.timed(prog.command, prog.cwd)
            check_status(prog, status)
            prog.times.append(elapsed)
            prog.cpu.append(cpu)
        print(f"  {tree.label}: repetition {rep + 1}/{reps}", file=sys.stderr, end="\r")
    print(file=sys.stderr)
    check_temp_empty(wine)


def quartiles(values: list):
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def ratio_row(label: str, prog: Program, ref: Program, target, with_cpu: bool = True,
              taken_out: list = None):
    """taken_out: per repetition, a time in both that is taken out of both."""
    cut = taken_out or [0] * len(prog.times)
    ratios = [(a - c) / (b - c) for a, b, c in zip(prog.times, ref.times, cut)]
    med = statistics.median(ratios)
    low, high = quartiles(ratios)
    cpu = "    -"
    if with_cpu:
        cpu = f"{statistics.median(a / b for a, b in zip(prog.cpu, ref.cpu)):5.2f}"
    verdict = ""
    if target is not None:
        verdict = f"<= {target}  " + ("ok" if med <= target else "MISSED")
    return (f"  {label:<34} {statistics.median(prog.times) * 1000:7.0f} "
            f"{statistics.median(ref.times) * 1000:7.0f}  {med:5.2f}  "
            f"{low:5.2f}-{high:<5.2f} {min(ratios):5.2f}-{max(ratios):<5.2f}  {cpu}   {verdict}")


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="fewer repetitions (7 and 5) and one memory run instead of three")
    parser.add_argument("--reps", type=int,
                        help="repetitions of the timed runs on each input (default: 21 on "
                             "the PHP tree, 11 on the small files, which take longer)")
    parser.add_argument("--scratch", type=Path,
                        default=Path(os.environ.get("VOK_BENCH_SCRATCH", "/tmp/vok-bench")),
                        help="where the inputs are built (removed at the end)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    parser.add_argument("--prepare", action="store_true",
                        help="only build the inputs and their a.exe, and keep them (to profile)")
    parser.add_argument("--seed", type=int, default=20261218)
    args = parser.parse_args()
    reps = {"php": 21, "small": 11, "large": 11}
    large_total = 400 * MIB
    if args.quick:
        reps = {"php": 7, "small": 5, "large": 7}
        large_total = 100 * MIB
    if args.reps:
        reps = {key: args.reps for key in reps}
    memory_runs = 1 if args.quick else 3

    for tool in ("vok.exe", "pkvok.exe", "php_standin.exe", "ref_pack.exe", "ref_run.exe",
                 "launcher.exe", "launch_only.exe"):
        if not (BIN / tool).exists():
            sys.exit(f"{BIN / tool} is missing: run bench/run.sh, which builds it")

    scratch = args.scratch.resolve()
    if scratch.exists():
        shutil.rmtree(scratch)
    scratch.mkdir(parents=True)
    try:
        wine = Wine(Path(os.environ.get("VOK_BENCH_WINEPREFIX", BUILD / "wineprefix-bench")),
                    scratch)
        run_all(wine, scratch, args.seed, reps, memory_runs, args.prepare, large_total)
    finally:
        if not (args.keep or args.prepare):
            shutil.rmtree(scratch, ignore_errors=True)


def progress(text: str, started: float):
    print(f"[{time.perf_counter() - started:6.0f} s] {text}", file=sys.stderr)


def run_all(wine: Wine, scratch: Path, seed: int, reps: dict, memory_runs: int,
            prepare_only: bool, large_total: int):
    started = time.perf_counter()
    inputs = [("php", "PHP for Windows, 35 MB", make_php_tree),
              ("small", "5,000 files of 2 KB", make_small_tree)]
    trees = {}
    for key, label, maker in inputs:
        for scale in (1, 10):
            progress(f"building the input {key} x{scale} and its a.exe", started)
            tree = Tree(key, label, maker, scale)
            build_tree(tree, scratch, seed)
            make_packed(wine, tree)
            trees[key, scale] = tree
    # Timed only: its tenfold would take gigabytes, and the PHP tree's
    # tenfold already shows memory against the bytes.
    progress("building the input large and its a.exe", started)
    large = Tree("large", f"10 large files, {large_total // MIB} MiB",
                 lambda pack, scale, seed: make_large_tree(pack, scale, seed, large_total), 1,
                 full=False)
    build_tree(large, scratch, seed)
    make_packed(wine, large)
    trees["large", 1] = large
    inputs.append(("large", large.label, None))
    if prepare_only:
        progress(f"inputs ready in {scratch}", started)
        return

    timed = {}
    for key, _, _ in inputs:
        progress(f"timing on {key}", started)
        tree = trees[key, 1]
        progs = {p.key: p for p in programs_for(tree)}
        measure_times(wine, tree, list(progs.values()), reps[key], seed)
        timed[key] = progs

    memory = {}
    for (key, scale), tree in trees.items():
        if not tree.full:
            continue
        progress(f"peak memory on {key} x{scale}", started)
        home = tree.work / "home-memory"
        cached = tree.work / "run" / "cached.exe"
        for name, command, cwd, process in (
                ("pkvok", [BIN / "pkvok.exe"], tree.work, None),
                ("pkvok --compress", [BIN / "pkvok.exe", "--compress"], tree.work, None),
                ("vok", [tree.work / "run" / "a.exe"], tree.work / "run", None),
                ("vok compressed", [tree.work / "runz" / "a.exe"], tree.work / "runz", None),
                ("vok --cache, 1st", limited(cached, home), tree.work / "run", winpath(cached))):
            runs = []
            for _ in range(memory_runs):
                shutil.rmtree(home / "vok", ignore_errors=True)
                hwm, maxrss, status = wine.peak_memory(command, cwd, process)
                if status != 0:
                    sys.exit(f"{name} on {tree.work} ended with status {status}")
                runs.append((hwm, maxrss))
            memory[name, key, scale] = (statistics.median(r[0] for r in runs),
                                        statistics.median(r[1] for r in runs))
    check_temp_empty(wine)
    progress("done", started)

    print_table(trees, timed, memory, reps, memory_runs)


def print_input_head(tree: Tree, progs: dict, reps: int):
    """The input's line, the column heads and the packing row every input has."""
    print()
    print(f"{tree.label}: {tree.files} files in {tree.dirs} folders, "
          f"{tree.size / MIB:.1f} MiB; {reps} repetitions")
    print(f"  {'':<34} {'program':>7} {'ref':>7}  {'ratio':>5}  {'p25-p75':<11} "
          f"{'min-max':<11}  {'cpu':>5}   target")
    print(ratio_row("pkvok vs ref_pack (read into one)", progs["pkvok"], progs["ref_pack"],
                    PACK_TARGET))


def print_large_rows(tree: Tree, progs: dict, reps: int):
    print_input_head(tree, progs, reps)
    print(ratio_row("pkvok --cache vs pkvok", progs["pkvok --cache"], progs["pkvok"],
                    CACHE_PACK_TARGET))
    print(ratio_row("a.exe vs ref_run (copy, run, rm)", progs["a.exe"], progs["ref_run"],
                    LARGE_RUN_TARGET))


def print_table(trees, timed, memory, reps, memory_runs):
    wine_version = subprocess.run(["wine", "--version"], capture_output=True,
                                  text=True).stdout.strip()
    print()
    print(f"vok benchmark: {os.cpu_count()} cores, {wine_version}. Every program of an input "
          f"runs once per repetition, in shuffled order.")
    print("Times: medians in ms, wall clock of the whole `wine` command. Ratios: program / "
          "reference within")
    print("each repetition, median, quartiles and extremes; cpu: the same for CPU time "
          "(process + wineserver).")
    for key in timed:
        tree = trees[key, 1]
        progs = timed[key]
        if not tree.full:
            print_large_rows(tree, progs, reps[key])
            continue
        print_input_head(tree, progs, reps[key])
        print(ratio_row("pkvok --cache vs ref_pack", progs["pkvok --cache"], progs["ref_pack"],
                        PACK_TARGET))
        print(ratio_row("a.exe vs ref_run (copy, run, rm)", progs["a.exe"], progs["ref_run"],
                        RUN_TARGET))
        # The interpreter's own CPU time is in this reference alone.
        print(ratio_row("a.exe vs php.exe run in place", progs["a.exe"], progs["php"], None,
                        with_cpu=False))
        # Both started by the launcher with a limited token.
        print(ratio_row("cached 2nd start vs a.exe", progs["cached second"],
                        progs["a.exe limited"], CACHED_TARGET[key], with_cpu=False))
        print(ratio_row("cached 1st start vs a.exe", progs["cached first"],
                        progs["a.exe limited"], CACHED_FIRST_TARGET, with_cpu=False))
        # The same without the launcher's own start, which a user's start
        # does not have: the times shown are still the whole ones.
        launcher = [a - b for a, b in zip(progs["standin limited"].times,
                                          progs["standin"].times)]
        print(ratio_row("  the same, launcher taken out", progs["cached second"],
                        progs["a.exe limited"], CACHED_TARGET[key], with_cpu=False,
                        taken_out=launcher))
        print(ratio_row("cached 2nd start vs launch_only", progs["cached second"],
                        progs["launch only"], FLOOR_TARGET, with_cpu=False))
        print(ratio_row("  the same, launcher taken out", progs["cached second"],
                        progs["launch only"], FLOOR_TARGET, with_cpu=False, taken_out=launcher))
        print(ratio_row("pkvok --cache vs pkvok", progs["pkvok --cache"], progs["pkvok"],
                        CACHE_PACK_TARGET))
        print(ratio_row("pkvok --compress vs pkvok", progs["pkvok --compress"], progs["pkvok"],
                        None))
        print(ratio_row("pkvok --compress vs ref_pack", progs["pkvok --compress"],
                        progs["ref_pack"], None))
        print(ratio_row("a.exe compressed vs a.exe", progs["a.exe compressed"], progs["a.exe"],
                        COMPRESSED_RUN_TARGET))
        ratio = tree.compressed_size / tree.packed_size()
        # The target is for an application with its PHP; on 2 KB files the
        # name fields of the records weigh as much as the contents.
        verdict = ""
        if key == "php":
            verdict = (f"<= {COMPRESSED_SIZE_TARGET}  "
                       + ("ok" if ratio <= COMPRESSED_SIZE_TARGET else "MISSED"))
        print(f"  {'a.exe size, compressed vs not':<34} {tree.compressed_size:>15} "
              f"{tree.packed_size():>15}  {ratio:5.3f}  {verdict}")
    print()
    memory_keys = [key for key in timed if trees[key, 1].full]
    print(f"peak resident size in KiB: VmHWM of the process that runs the program, "
          f"median of {memory_runs}")
    print(f"  {'':<44} {'x1':>8} {'x10':>8}   {'growth':>6}  target        "
          f"(/usr/bin/time x1 / x10)")
    for name in ("pkvok", "pkvok --compress", "vok", "vok compressed", "vok --cache, 1st"):
        for key in memory_keys:
            small, big = memory[name, key, 1], memory[name, key, 10]
            growth = big[0] - small[0]
            verdict = f"<= {MEMORY_TARGET_KIB}  " + ("ok    " if growth <= MEMORY_TARGET_KIB
                                                    else "MISSED")
            label = f"{name}, {trees[key, 1].label}"
            print(f"  {label:<44} {small[0]:8.0f} {big[0]:8.0f}   {growth:6.0f}  {verdict}"
                  f"  ({small[1]:.0f} / {big[1]:.0f})")
    for key in memory_keys:
        print(f"  x10 of {trees[key, 1].label}: {trees[key, 10].files} files, "
              f"{trees[key, 10].size / MIB:.0f} MiB")


if __name__ == "__main__":
    main()
