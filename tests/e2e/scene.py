"""One test's own world: a root with TMP, the directory a program starts
in and out (where the stand-in leaves its record and snapshots), the
programs copied in, a.exe packed and started (plainly, through the
launcher with its whole exit status, or with the limited token), and what
a run left behind."""
import shutil
import subprocess
import time
from pathlib import Path

from oracles import left_in
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, Result, encoding_for, launcher_command,
                      make_app, packed_exe, read_record, run, run_wide, tree_records,
                      tree_snapshot, wine_env, winpath)


class Running:
    """A program started through the launcher, with its whole exit status."""

    def __init__(self, status_file: Path, app, args=None, cmdline: bytes = None, cwd=None,
                 env: dict = None, locale: str = DEFAULT_LOCALE, limited: bool = False):
        self.status_file = status_file
        command = launcher_command(app, args, cmdline, cwd, env, locale, limited=limited) + \
            ["status", winpath(self.status_file).encode().hex()]
        self.process = subprocess.Popen(command, env=wine_env(locale), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, timeout: float = 120) -> Result:
        out, err = self.process.communicate(timeout=timeout)
        status = self.process.returncode
        if self.status_file.exists():
            status = int(self.status_file.read_text().strip(), 16)
        return Result(status, out, err)


def workplace(parent: Path, script: str = None) -> Path:
    """parent/work holding the built stub as vok.exe, for pkvok to run in;
    with script, also an application in pack that runs it."""
    work = parent / "work"
    work.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
    if script is not None:
        make_app(work / "pack", script)
    return work


def pkvok(work: Path, *args, locale: str = DEFAULT_LOCALE, wide: bool = False,
          timeout: float = 120) -> Result:
    """pkvok run in work. wide: started with a UTF-16 command line, as
    Explorer or a script would, so that texts outside the ANSI code page
    reach it whole."""
    if wide:
        return run_wide(BIN / "pkvok.exe", args=list(args), cwd=work, locale=locale,
                        timeout=timeout)
    return run(BIN / "pkvok.exe", args=list(args), cwd=work, locale=locale, timeout=timeout)


def finish_all(runs: list, timeout: float = 300) -> list:
    """The Result of every run, all of them given timeout seconds in all."""
    deadline = time.monotonic() + timeout
    return [r.finish(timeout=max(1, deadline - time.monotonic())) for r in runs]


class Scene:
    """root holds tmp (what TMP names; None: TMP stays as Wine has it), cwd
    and out, made here (an absolute cwd lies where it says). snapshots: the
    stand-in's snapshot variables that env sets (VOK_STANDIN_SNAPSHOT,
    VOK_STANDIN_WSNAPSHOT), each naming out/snapshot."""

    def __init__(self, root: Path, locale: str = DEFAULT_LOCALE, tmp: str = "tmp",
                 cwd: str = "cwd", out: str = "out", snapshots=("VOK_STANDIN_SNAPSHOT",)):
        base = Path(root)
        self.root = base
        self.locale = locale
        self.tmp = None if tmp is None else base / tmp
        self.cwd, self.out = base / cwd, base / out
        self.snapshots = snapshots
        for d in (self.tmp, self.cwd, self.out):
            if d is not None:
                d.mkdir(parents=True, exist_ok=True)

    # ------------------------------------------------------------ the places

    @property
    def record(self) -> Path:
        return self.out / "record.txt"

    @property
    def snapshot(self) -> Path:
        return self.out / "snapshot"

    @property
    def enc(self) -> str:
        return encoding_for(self.locale)

    @property
    def cp932(self) -> bool:
        return self.locale == CP932_LOCALE

    def env(self, extra: dict = None, **more) -> dict:
        """TMP and the stand-in's record and snapshots, then extra and more."""
        values = {} if self.tmp is None else {"TMP": winpath(self.tmp)}
        values["VOK_STANDIN_RECORD"] = winpath(self.record)
        values.update({name: winpath(self.snapshot) for name in self.snapshots})
        values.update(extra or {})
        values.update(more)
        return values

    def extraction(self, n: int = 0) -> str:
        """The Windows path of extraction directory vok<n>."""
        return winpath(self.tmp) + f"\\vok{n}"

    def extraction_dir(self, n: int = 0) -> Path:
        return self.tmp / f"vok{n}"

    def php(self, n: int = 0) -> str:
        """The Windows path of the interpreter that a.exe unpacks into vok<n>."""
        return self.extraction(n) + "\\php\\php.exe"

    # ------------------------------------------------------------ programs and a.exe

    def program(self, name: str, into: Path = None) -> Path:
        """A copy of the built program name (vok.exe, devvok.exe, pkvok.exe)
        in into (root unless given): no other test's copy has its image."""
        return Path(shutil.copyfile(BIN / name, (into or self.root) / name))

    def app(self, script: str = "", folder: str = "pack", **options) -> Path:
        """An application folder below root running script on the stand-in."""
        return make_app(self.root / folder, script, **options)

    def pack(self, script: str = "", name: str = "a.exe", payload: bytes = None,
             **options) -> Path:
        """root/name: the stub with payload, by default that of an
        application running script (in root/pack, or root/pack-name)."""
        if payload is None:
            folder = "pack" if name == "a.exe" else f"pack-{name}"
            payload = tree_records(self.app(script, folder, **options))
        return packed_exe(self.root / name, payload)

    def put(self, data: bytes, name: str = "a.exe") -> Path:
        """data as the file root/name, its folders made."""
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    # ------------------------------------------------------------ runs

    def run(self, exe, args=None, cmdline: bytes = None, cwd=None, env: dict = None,
            locale: str = None, **options) -> Result:
        """exe run through the launcher from cwd with env (by default this
        scene's); options as for conftest.run (console, limited, stdin, timeout)."""
        return run(exe, args=args, cmdline=cmdline, cwd=self.cwd if cwd is None else cwd,
                   env=self.env() if env is None else env, locale=locale or self.locale,
                   **options)

    def run_wide(self, program, args=None, cmdline: str = None, line: str = None, cwd=None,
                 env: dict = None) -> Result:
        """run, started through CreateProcessW with a UTF-16 command line."""
        return run_wide(program, args=args, cmdline=cmdline, line=line,
                        cwd=self.cwd if cwd is None else cwd,
                        env=self.env() if env is None else env, locale=self.locale)

    def start(self, exe, args=None, cmdline: bytes = None, cwd=None, env: dict = None,
              limited: bool = False) -> Running:
        """exe started without waiting; finish() gives its whole exit status."""
        status = self.out / f"status-{time.monotonic_ns()}.txt"
        return Running(status, exe, args, cmdline, self.cwd if cwd is None else cwd,
                       self.env() if env is None else env, self.locale, limited)

    # ------------------------------------------------------------ what is left

    def ran(self) -> bool:
        """Whether the stand-in ran (and left its record)."""
        return self.record.exists()

    def read_record(self):
        assert self.record.exists(), "the interpreter did not run"
        return read_record(self.record)

    def left(self) -> list:
        """The names in TMP, sorted."""
        return left_in(self.tmp)

    def below(self, *skipped: str) -> dict:
        """tree_snapshot of root but the relative paths skipped and what they hold."""
        return {k: v for k, v in tree_snapshot(self.root).items()
                if not any(k == d or k.startswith(d + "/") for d in skipped)}

    def outside(self, *skipped: str) -> dict:
        """Everything below root but out, the extraction directory vok0 with
        its contents and its lock, and the relative paths skipped."""
        return self.below("out", f"{self.tmp.relative_to(self.root).as_posix()}/vok0",
                          f"{self.tmp.relative_to(self.root).as_posix()}/vok0.lock", *skipped)
