# SPDX-License-Identifier: BSD-2-Clause
"""DOSBox sessions for the tests: where the DOS programs are, the emulator's
configuration, a batch file of cases each with its output and errorlevel
in files of its own, and a Tarvel directory on drive C:."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from arctest import config_bytes, read, write  # noqa: E402

BUILD = os.environ.get("ARCMEND_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DOS = os.path.join(BUILD, "dos")
DOSBOX = shutil.which("dosbox")
SKIP = 77  # the code CTest is told means skipped
HUNG = 90  # seconds after which a DOSBox session counts as hung

LISTING = b"ONE.ARJ 1 file\r\nTWO.LZH see NEWS.ZOO\r\nlow.arj A..ZIP END.\r\n\x1a"
CONVERTED = {b"ZIP": b"ONE.ZIP 1 file\r\nTWO.ZIP see NEWS.ZIP\r\nlow.arj A..ZIP END.\r\n\x1a"}
CONVERTED[b"ARJ"] = CONVERTED[b"ZIP"].replace(b".ZIP", b".ARJ").replace(b"A..ARJ", b"A..ZIP")

CONF = """[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[serial]
serial1=disabled
serial2=disabled
[autoexec]
mount c "{root}"
{mounts}c:
RUN.BAT
exit
"""


def dosbox(root, mounts=""):
    """Runs RUN.BAT in DOSBox with root as drive C: (and any other mounts)."""
    with open(os.path.join(root, "dosbox.conf"), "w") as f:
        f.write(CONF.format(root=root, mounts=mounts))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    # A session takes a few seconds; one that has not ended in a few times
    # that has hung (a program that never returns to DOS).
    try:
        subprocess.run([DOSBOX, "-conf", os.path.join(root, "dosbox.conf"), "-noconsole"], env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=HUNG, cwd=root)
    except subprocess.TimeoutExpired:
        raise AssertionError("the DOSBox session hung: not ended after %d s" % HUNG) from None


def result(root, i):
    """The output and the errorlevel of the ith case of the batch."""
    return read(os.path.join(root, "O%d.TXT" % i)), int(read(os.path.join(root, "S%d.TXT" % i)).strip())


class Case:
    def __init__(self, name, program, args, setup=None, trv=None, resident=None):
        self.name, self.program, self.args = name, program, args
        self.setup, self.trv, self.resident = setup, trv, resident


def area(root, tdir, config="CONFIG.TRV", listing=LISTING):
    """A Tarvel directory C:\\<tdir> whose file base holds area 2's listing."""
    write(os.path.join(root, tdir, config), config_bytes(b"C:\\" + tdir.encode() + b"\\FILES\\"))
    if listing is not None:
        write(os.path.join(root, tdir, "FILES", "AREA1", "FILE002.BBS"), listing)


def batch(cases):
    """A batch file that runs the cases in turn from C:\, each with its output
    in C:\O<n>.TXT and its errorlevel in C:\S<n>.TXT.  A case's resident
    line (or lines) runs before it, and the current drive is C: again after
    it."""
    lines = ["@ECHO OFF"]
    for i, c in enumerate(cases, 1):
        lines.append("SET TRV=" + (c.trv or ""))
        if c.resident:
            lines += c.resident.split("\n")
        lines.append("C:\\%s %s > C:\\O%d.TXT" % (c.program, " ".join(c.args), i))
        for level in (4, 3, 2, 1):
            lines.append("IF ERRORLEVEL %d GOTO C%dL%d" % (level, i, level))
        lines.append("ECHO 0> C:\\S%d.TXT" % i)
        lines.append("GOTO C%dE" % i)
        for level in (4, 3, 2, 1):
            lines += [":C%dL%d" % (i, level), "ECHO %d> C:\\S%d.TXT" % (level, i), "GOTO C%dE" % i]
        lines += [":C%dE" % i, "C:"]
    lines.append("EXIT")
    return ("\r\n".join(lines) + "\r\n").encode()


def node(root, n, program, args, cycles="max", before=(), after=()):
    """Starts a DOSBox of its own that runs program with args from C:\\ as
    node n, leaving its output in C:\\O<n>.TXT and its errorlevel in
    C:\\S<n>.TXT; cycles is DOSBox's (a slow PC: "fixed 4000"), the lines
    before run first and the lines after last."""
    lines = ["@ECHO OFF", "SET TRV=C:\\BBS"] + list(before)
    lines.append("C:\\%s %s > C:\\O%d.TXT" % (program, " ".join(args), n))
    for level in (4, 3, 2, 1):
        lines.append("IF ERRORLEVEL %d GOTO L%d" % (level, level))
    lines += ["ECHO 0> C:\\S%d.TXT" % n, "GOTO E"]
    for level in (4, 3, 2, 1):
        lines += [":L%d" % level, "ECHO %d> C:\\S%d.TXT" % (level, n), "GOTO E"]
    lines += [":E"] + list(after) + ["EXIT"]
    write(os.path.join(root, "NODE%d.BAT" % n), ("\r\n".join(lines) + "\r\n").encode())
    conf = os.path.join(root, "node%d.conf" % n)
    with open(conf, "w") as f:
        f.write(CONF.format(root=root, mounts="").replace("RUN.BAT", "NODE%d.BAT" % n)
                .replace("cycles=max", "cycles=" + cycles))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.Popen([DOSBOX, "-conf", conf, "-noconsole"], env=env, cwd=root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def status(root, n):
    return int(read(os.path.join(root, "S%d.TXT" % n)).strip())
