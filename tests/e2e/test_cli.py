# SPDX-License-Identifier: BSD-2-Clause
"""The command line, the usage screen and the self-check, on the built programs."""
import os
import re
import shutil
import struct
import subprocess
import unittest

from arctest import (BUILDS, RUNNER, STATIC, Result, Scratch, banner, command, diagnostics, environment, posix_only,
                     program, read, run, shim_env, usage, write)


class UsageScreen(Scratch):
    def test_banner_fits_an_80_column_screen(self):
        for build in BUILDS:
            line = run(build, [], self.dir).out.split(b"\r\n")[0]
            self.assertEqual(line + b"\r\n", banner(build))
            self.assertLessEqual(len(line), 79, build)

    def test_argument_count_and_area_scan(self):
        cases = [
            ([], 1),              # no arguments
            (["-A2"], 1),         # one argument
            (["ZIP", "-N2"], 3),  # two arguments, no area
            (["ZIP", "-A2"], 3),  # the last argument is never an area
            (["-B2", "-N5", "ZIP"], 3),
        ]
        for build in BUILDS:
            for args, status in cases:
                with self.subTest(build=build, args=args):
                    self.assertRun(run(build, args, self.dir), status, banner(build) + usage(build))
            self.assertEqual(os.listdir(self.dir), [])

    def test_help_and_version_answer_with_success(self):
        # As the hosts' tools do: --help the usage screen, --version the
        # banner, status 0.  Any other argument alone is as before.
        for build in BUILDS:
            for args, status, out in ((["--help"], 0, banner(build) + usage(build)),
                                      (["--version"], 0, banner(build)),
                                      (["-h"], 1, banner(build) + usage(build)),
                                      (["-V"], 1, banner(build) + usage(build)),
                                      (["--version", "ZIP"], 3, banner(build) + usage(build))):
                with self.subTest(build=build, args=args):
                    self.assertRun(run(build, args, self.dir), status, out)

    def test_ignored_arguments_are_named_on_standard_error(self):
        # The run goes on as ever; a typing error is not taken for a choice.
        self.base({"AREA1/FILE002.BBS": b"A.ARJ"})
        cases = [
            (["-A2", "ZIP", "-NOBKA"], [b"-NOBKA"]),
            (["-A2", "ZIP", "-NOBACKUP"], [b"-NOBACKUP"]),
            (["-A2", "-X", "ZIP"], [b"-X"]),
            (["-A2", "-A3", "ZIP"], [b"-A3"]),
            (["-A2", "ARJ", "ZIP"], [b"ARJ"]),
            (["-A2", "-N0", "ZIP", "-NOBAK"], []),
        ]
        for args, ignored in cases:
            with self.subTest(args=args):
                write(self.path("AREA1/FILE002.BBS"), b"A.ARJ")
                if os.path.exists(self.path("AREA1/FILE002.BAK")):
                    os.remove(self.path("AREA1/FILE002.BAK"))
                r = run("arcm286", args, self.dir)
                self.assertEqual(r.status, 0, r)
                self.assertErr(r, diagnostics("arcm286", *[b"warning: the argument " + re.escape(a) + b" is ignored"
                                                          for a in ignored]))
                self.assertEqual(read(self.path("AREA1/FILE002.BBS")), b"A.ZIP")

    def test_invalid_archive_name_after_the_listing_is_found(self):
        self.base({"AREA1/FILE002.BBS": b"A.ARJ"})
        for build in BUILDS:
            # Standard error names the argument taken for the format: the
            # last, or the one before -NOBAK.
            for args, given in ((["-A2", "-N3"], b"-N3"), (["-A2", "ZIPX"], b"ZIPX"), (["-A2", ".ZIP"], b".ZIP"),
                                (["-A2", "ZIP", "-NOBAK", "X"], b"X"), (["-A2", "zup", "-nobak"], b"ZUP")):
                with self.subTest(build=build, args=args):
                    self.assertRun(run(build, args, self.dir), 1,
                                   banner(build) + b"Invalid Archive name\r\n" + usage(build),
                                   diagnostics(build, re.escape(b"the archive format " + given +
                                                                b" is none of ARJ LZH ZIP ARC ZOO SDN PAK SQZ ICE LHA")))
        self.assertEqual(read(self.path("AREA1/FILE002.BBS")), b"A.ARJ")


class Elf:
    """The few fields of an ELF file read here, of either class and byte
    order."""

    def __init__(self, data):
        self.data = data
        self.wide = data[4] == 2
        self.order = ">" if data[5] == 2 else "<"
        w = "Q" if self.wide else "I"
        self.word = w
        if self.wide:
            self.phoff, self.shoff = self.unpack(w + w, 0x20)
            self.phentsize, self.phnum, self.shentsize, self.shnum, self.shstrndx = self.unpack("HHHHH", 0x36)
        else:
            self.phoff, self.shoff = self.unpack(w + w, 0x1C)
            self.phentsize, self.phnum, self.shentsize, self.shnum, self.shstrndx = self.unpack("HHHHH", 0x2A)

    def unpack(self, fields, at):
        return struct.unpack_from(self.order + fields, self.data, at)

    def sections(self):
        """{name: (file offset, address, size)}"""
        w = self.word
        headers = [self.unpack("II" + w + w + w + w, self.shoff + k * self.shentsize) for k in range(self.shnum)]
        names = headers[self.shstrndx][4]
        found = {}
        for name, _, _, addr, offset, size in headers:
            end = self.data.index(b"\0", names + name)
            found[self.data[names + name:end].decode()] = (offset, addr, size)
        return found

    def symbols(self, symtab):
        """(name offset, value) of each symbol of the table at symtab."""
        size = 24 if self.wide else 16
        for k in range(symtab[2] // size):
            at = symtab[0] + size * k
            if self.wide:
                name, _, _, _, value, _ = self.unpack("IBBHQQ", at)
            else:
                name, value, _, _, _, _ = self.unpack("IIIBBH", at)
            yield name, value

    def segments(self):
        """(type, file offset, size in the file) of each program header."""
        for k in range(self.phnum):
            at = self.phoff + k * self.phentsize
            if self.wide:
                kind, _, offset, _, _, size = self.unpack("IIQQQQ", at)
            else:
                kind, offset, _, _, size = self.unpack("IIIII", at)
            yield kind, offset, size


def function_offset(data, mangled_prefix):
    """The file offset of the first byte of a function, from the symbol table."""
    elf = Elf(data)
    sections = elf.sections()
    symtab, strtab = sections[".symtab"], sections[".strtab"]
    text_offset, text_addr, text_size = sections[".text"]
    for name, value in elf.symbols(symtab):
        start = strtab[0] + name
        if data[start:data.index(b"\0", start)].startswith(mangled_prefix) and text_addr <= value < text_addr + text_size:
            return text_offset + value - text_addr
    raise AssertionError("no symbol " + mangled_prefix.decode())


def interpreter(data):
    """The program's loader (PT_INTERP)."""
    for kind, offset, size in Elf(data).segments():
        if kind == 3:
            return data[offset:offset + size].rstrip(b"\0").decode()
    raise AssertionError("no PT_INTERP")


STRIP = os.environ.get("ARCMEND_STRIP") or shutil.which("strip")


class Copies(Scratch):
    """Copies of the first build, changed or not, to run."""
    MODIFIED = banner("arcmend") + b"Arcmend has been modified, CRC is invalid possible virus infection\r\n"
    FAILS_CHECK = diagnostics("arcmend", b"the program file fails its self-check: it cannot be read, or is not as built")
    RUNS = banner("arcmend") + usage("arcmend")

    def copy(self, name, data=None):
        target = self.path(name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if data is None:
            shutil.copy2(program("arcmend"), target)
        else:
            write(target, data)
            os.chmod(target, 0o755)
        return target

    def stripped(self, name, *flags):
        exe = self.copy(name)
        subprocess.run([STRIP] + list(flags) + [exe], check=True)
        return exe


class SelfCheck(Copies):
    def test_modified_copies_refuse_to_run(self):
        original = read(program("arcmend"))

        def flip(at):
            return lambda b: b[:at] + bytes([b[at] ^ 0x20]) + b[at + 1:]

        # Changes the program still starts with, so only the check can catch
        # them: the rewrite's code runs only after the check.
        changes = {
            "a message text changed": flip(original.index(b"Invalid Archive name")),
            "the stored checksum changed": flip(original.index(b"ARCMEND-CRC-SLOT") + 16 + 4),
            "one byte appended": lambda b: b + b"\0",
            "bytes appended": lambda b: b + b"virus" * 100,
        }
        if original.startswith(b"\x7fELF"):  # the .exe is checked whole, so any byte will do there
            changes["a code byte changed"] = flip(function_offset(original, b"_ZN3arc7rewrite"))
        for what, change in changes.items():
            with self.subTest(what):
                exe = self.copy("bad/arcmend", change(original))
                self.assertRun(run("arcmend", ["-A2", "ZIP"], self.dir, exe=exe), 3, self.MODIFIED, self.FAILS_CHECK)

    def test_unmodified_copy_elsewhere_runs_by_path_and_by_link(self):
        exe = self.copy("elsewhere/bin/arcmend")
        os.symlink(exe, self.path("link-to-arcmend"))
        self.assertRun(run("arcmend", [], self.dir, exe=exe), 1, self.RUNS)
        self.assertRun(run("arcmend", [], self.dir, exe=self.path("link-to-arcmend")), 1, self.RUNS)
        env = {"PATH": os.path.dirname(exe) + os.pathsep + os.environ.get("PATH", "")}
        self.assertRun(run("arcmend", [], self.dir, exe="arcmend", env=env), 1, self.RUNS)

    def test_second_build_has_no_self_check(self):
        exe = self.path("arcm286")
        write(exe, read(program("arcm286")) + b"appended")
        os.chmod(exe, 0o755)
        self.assertRun(run("arcm286", [], self.dir, exe=exe), 1, banner("arcm286") + usage("arcm286"))


@posix_only("an ELF program: the Windows .exe is checked whole, and Wine has no strip, loader or /proc of its own")
class ElfSelfCheck(Copies):
    @unittest.skipUnless(STRIP, "strip (binutils) is needed")
    def test_stripped_copies_run_and_still_catch_appended_bytes(self):
        for flags in ([], ["--strip-debug"], ["--strip-all"]):
            with self.subTest(strip=flags):
                exe = self.stripped("stripped/arcmend", *flags)
                self.assertLess(os.path.getsize(exe), os.path.getsize(program("arcmend")))
                self.assertRun(run("arcmend", [], self.dir, exe=exe), 1, self.RUNS)
                write(exe, read(exe) + b"\0" * 16)
                self.assertRun(run("arcmend", [], self.dir, exe=exe), 3, self.MODIFIED, self.FAILS_CHECK)

    @unittest.skipIf(STATIC, "a static program has no loader to start it through")
    def test_started_through_the_loader(self):
        # /proc/self/exe then names the loader: the program is found by the
        # path it was started by instead.
        exe = self.copy("bin/arcmend")
        loader = interpreter(read(exe))
        prefix = RUNNER[RUNNER.index("-L") + 1] if "-L" in RUNNER else ""
        for path in (exe, os.path.relpath(exe, self.dir)):
            with self.subTest(path=path):
                r = subprocess.run(RUNNER + [prefix + loader, path], cwd=self.dir, env=environment(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual((r.stdout, r.returncode, r.stderr), (self.RUNS, 1, b""))
        bad = self.copy("bad/arcmend", read(exe) + b"appended")
        r = subprocess.run(RUNNER + [prefix + loader, bad], cwd=self.dir, env=environment(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((r.stdout, r.returncode), (self.MODIFIED, 3))

    def test_without_proc(self):
        # A chroot without /proc: here a mount namespace of its own, in which
        # /proc is unmounted.
        if not shutil.which("unshare") or os.geteuid() != 0:
            self.skipTest("needs unshare (util-linux) and root")
        if os.environ.get("ARCMEND_SANITIZE") == "ON":
            self.skipTest("the sanitizers' own runtime needs /proc")
        probe = subprocess.run(["unshare", "-m", "sh", "-c", "umount -l /proc && ! test -e /proc/self/exe"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("this machine lets no mount namespace unmount /proc")
        exe = self.copy("bin/arcmend")
        bad = self.copy("bad/arcmend", read(exe) + b"appended")
        for path, expected, status, err in ((exe, self.RUNS, 1, b""), (bad, self.MODIFIED, 3, self.FAILS_CHECK)):
            with self.subTest(path=path):
                r = subprocess.run(["unshare", "-m", "sh", "-c", 'umount -l /proc && exec "$@"', "sh"]
                                   + command("arcmend", path), cwd=self.dir, env=environment(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertRun(Result(r.stdout, r.returncode, r.stderr), status, expected, err)

    def test_unreadable_executable_fails_the_check(self):
        # The first files the program opens are its own executable: through
        # /proc, then by the path it was started by.
        for op, at in (("open", "1,2"), ("read", "1")):
            with self.subTest(op=op):
                env = shim_env(FAULT_OP=op, FAULT_AT=at)
                self.assertRun(run("arcmend", [], self.dir, env=env), 3, self.MODIFIED, self.FAILS_CHECK)


if __name__ == "__main__":
    unittest.main()
