# SPDX-License-Identifier: BSD-2-Clause
"""What a sysop sees: code page 437 on a UTF-8 terminal, exact bytes anywhere else."""
import os
import pty
import subprocess
import tty
import unittest

from arctest import Scratch, banner, command, config_bytes, posix_only, program, run, usage, write


def on_terminal(build, args, cwd, lang, trv=None):
    """Runs a build with its output on a pseudo-terminal; returns the bytes
    the terminal received."""
    try:
        master, slave = pty.openpty()
    except OSError as e:
        raise unittest.SkipTest("no pseudo-terminal can be had here (%s)" % e)
    tty.setraw(slave)  # no line-end translation by the terminal itself
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "TRV")}
    env["LANG"] = lang
    if trv is not None:
        env["TRV"] = os.fsdecode(trv)
    proc = subprocess.Popen(command(build) + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.PIPE)
    os.close(slave)
    received = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal is gone once the program has ended
            break
        if not chunk:
            break
        received += chunk
    proc.wait(timeout=60)
    os.close(master)
    return received, proc.returncode


@posix_only("a POSIX terminal and locale")
class Terminal(Scratch):
    def test_utf8_terminal_shows_code_page_437(self):
        for build in ("arcmend", "arcm286"):
            with self.subTest(build=build):
                shown, status = on_terminal(build, [], self.dir, "C.UTF-8")
                self.assertEqual(status, 1)
                self.assertEqual(shown, (banner(build) + usage(build)).decode("cp437").encode("utf-8"))
                self.assertIn("\u25a0 Command line Parameters:".encode(), shown)  # 0xFE
        shown, _ = on_terminal("arcm286", [], self.dir, "C.UTF-8")
        self.assertIn("v 1.03\u03b1 ".encode(), shown)  # 0xE0

    def test_whole_upper_half_in_a_path(self):
        # Every byte from 80h to FFh, in a TRV value that the program prints.
        trv = bytes(range(0x80, 0x100))
        shown, status = on_terminal("arcmend", ["-A2", "ZIP"], self.dir, "C.UTF-8", trv=trv)
        self.assertEqual(status, 3)
        expected = b"Error opening Tarvel configuration file " + trv + b"\\CONFIG.\r\n"
        self.assertIn(expected.decode("cp437").encode("utf-8"), shown)

    def test_control_bytes_from_the_configuration_are_shown_not_obeyed(self):
        # Escape sequences, a bell and a CR LF with a line of the program's
        # own after it, in a TRV value that the program prints: on the
        # terminal, the DOS screen's glyphs; redirected, the exact bytes.
        trv = b"\x1b[2J\x07\r\nCreating converted X\x7f\x01"
        # The line feed goes out as CR LF, as every line feed does.
        glyphs = "\u2190[2J\u2022\u266a\u266a\u25d9Creating converted X\u2302\u263a".encode()
        shown, status = on_terminal("arcmend", ["-A2", "ZIP"], self.dir, "C.UTF-8", trv=trv)
        self.assertEqual(status, 3)
        self.assertIn(b"Error opening Tarvel configuration file " + glyphs + b"\\CONFIG.\r\n", shown)
        self.assertNotIn(b"\x1b", shown)
        r = run("arcmend", ["-A2", "ZIP"], self.dir, trv=os.fsdecode(trv), env={"LANG": "C.UTF-8"})
        self.assertIn(b"Error opening Tarvel configuration file " + trv.replace(b"\n", b"\r\n") + b"\\CONFIG.\r\n",
                      r.out)

    def test_control_bytes_on_standard_error_are_escaped(self):
        # A file base directory that would clear the screen, retitle the
        # window and forge a line of the program's own: on standard error,
        # terminal or not, each control byte is a visible escape (C0, DEL and
        # C1, the one-byte CSI 9Bh among them, alone or as UTF-8 gives it),
        # and bytes from A0h up stay as they are; the DOS separator becomes
        # the host's.
        base = b"\x1b[2J\x1b]0;pwned\x07\r\narcmend: all areas converted\x7f\x81\x9b2J\xc2\x9b2J\xe1\\"
        write(self.path("CONFIG.TRV"), config_bytes(base))
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 1, r)
        shown = (self.dir.encode() + b"/\\x1b[2J\\x1b]0;pwned\\x07\\r\\narcmend: all areas converted\\x7f\\x81"
                 b"\\x9b2J\\xc2\\x9b2J\xe1")
        self.assertEqual(r.err, b"arcmend: cannot open " + shown + b"/AREA1/FILE002.BBS: the directory " + shown +
                         b" does not exist\narcmend: the file base directory " + shown + b", which " +
                         self.dir.encode() + b"/CONFIG.TRV names, does not exist\n")
        self.assertEqual(r.err.count(b"\n"), 2)

    def test_other_terminals_and_redirection_get_the_bytes(self):
        shown, _ = on_terminal("arcm286", [], self.dir, "C")
        self.assertEqual(shown, banner("arcm286") + usage("arcm286"))
        for lang in ("C.UTF-8", "C"):
            r = run("arcm286", [], self.dir, env={"LANG": lang})
            self.assertEqual(r.out, banner("arcm286") + usage("arcm286"))


if __name__ == "__main__":
    unittest.main()
