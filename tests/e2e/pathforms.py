# SPDX-License-Identifier: BSD-2-Clause
"""DOS path forms, and which listing of drive Q: each one converts: one table
for every platform that can write the form (the Linux programs through
DOSDRIVE_Q, the Windows programs through a Wine drive, the DOS programs
through a DOSBox drive).

Each form is the file base directory of its own configuration, and each has
its own area number, so that one tree holds the listings of every form and
the backup left by a run tells which listing it converted."""
import os

from arctest import config_bytes, write

DRIVE = "Q"

# Where a run starts: in a directory of the drive (Q:\SUB, which is then the
# drive's current directory, and Q: the current drive), at the drive's root,
# or in a directory on no drive (then Q: is at its root, and the current
# drive is another).
INSIDE, ROOT, OUTSIDE = "SUB", "", None

# What the form is, its TRV ({n} the form's number; None: Q:\T{n}), its file
# base directory, where the run starts, and the directory of Q: whose listing
# it converts (None: none, the area is not found).  A dict in the last place
# gives that for each platform.
FORMS = [
    ("'..' at the drive's root", None, "Q:\\..\\FB\\", OUTSIDE, "FB"),
    ("'..' twice at the root", None, "Q:\\..\\..\\FB\\", OUTSIDE, "FB"),
    ("'..' above the root from a directory", None, "Q:\\SUB\\..\\..\\FB\\", OUTSIDE, "FB"),
    ("'X\\..' where X is missing", None, "Q:\\X\\..\\FB\\", OUTSIDE, "FB"),
    ("'.\\' parts", None, "Q:\\.\\FB\\.\\", OUTSIDE, "FB"),
    ("drive-relative, the drive's directory current", None, "Q:FB\\", INSIDE, "SUB/FB"),
    ("drive-relative, the drive at its root", None, "Q:FB\\", OUTSIDE, "FB"),
    ("only the drive, its directory current", None, "Q:", INSIDE, "SUB"),
    ("only the drive, at its root", None, "Q:", OUTSIDE, ""),
    ("drive-relative '..' from the drive's directory", None, "Q:..\\FB\\", INSIDE, "FB"),
    ("drive-relative '..' at the drive's root", None, "Q:..\\FB\\", OUTSIDE, "FB"),
    ("TRV drive-relative with '..'", "Q:..\\T{n}", "Q:\\FB\\", INSIDE, "FB"),
    ("TRV with '..' at the drive's root", "Q:\\..\\T{n}", "Q:\\FB\\", OUTSIDE, "FB"),
    ("no drive: '.\\' in the drive's directory", None, ".\\FB\\", INSIDE, "SUB/FB"),
    ("no drive: '..' in the drive's directory", None, "..\\FB\\", INSIDE, "FB"),
    ("no drive: '..' at the drive's root", None, "..\\FB\\", ROOT, "FB"),
    ("a name ending in one dot", None, "Q:\\FB.\\", OUTSIDE, "FB"),
    ("a name ending in two dots", None, "Q:\\FB..\\", OUTSIDE, None),
    ("a name ending in three dots", None, "Q:\\FB...\\", OUTSIDE, None),
    ("a name ending in a space and two dots", None, "Q:\\FB ..\\", OUTSIDE, None),
    # Windows reads FB.X. as FB.X; DOS refuses a dot in an extension.
    ("an extension ending in a dot", None, "Q:\\FB.X.\\", OUTSIDE, {"posix": None, "dos": None, "win": "FB.X"}),
]

# The directories of Q: that hold a listing of every area.
PLACES = ["", "FB", "SUB", "SUB/FB", "FB.X", "X/FB"]


def expected(form, platform):
    where = form[4]
    return where.get(platform) if isinstance(where, dict) else where


def trv(n, form):
    return (form[1] or "Q:\\T{n}").format(n=n)


def lay(drive, forms=FORMS):
    """The tree of drive Q: in the host directory drive: the configurations
    of the forms (the nth in Q:\\T{n}) and every area's listing in every
    place."""
    for n, form in enumerate(forms, 1):
        write(os.path.join(drive, "T%d" % n, "CONFIG.TRV"), config_bytes(form[2].encode()))
        for place in PLACES:
            write(os.path.join(drive, place, "AREA1", "FILE%03d.BBS" % n), b"A.ARJ")


def converted(drive, n):
    """The places whose listing of area n was converted (its backup left)."""
    return [place for place in PLACES if os.path.exists(os.path.join(drive, place, "AREA1", "FILE%03d.BAK" % n))]
