# SPDX-License-Identifier: BSD-2-Clause
"""The start of each .COM program, disassembled as 8086 code: on an 8086,
8088 or 286 the program must refuse to run, with a DOS call that ends it,
before it meets a single instruction those processors lack."""
import os
import re
import shutil
import subprocess
import unittest

BUILD = os.environ.get("ARCMEND_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DOS = os.path.join(BUILD, "dos")
OBJDUMP = shutil.which("objdump")

# What an 8086 cannot run: the operand- and address-size prefixes, the FS and
# GS prefixes, the two-byte opcodes (0Fh), and the 32-bit registers.
NOT_8086 = re.compile(r"\b(data32|addr32|fs|gs)\b|%e[a-d]x|%e[sd]i|%e[sb]p|%fs|%gs")
FIRST_BYTES_NOT_8086 = ("66", "67", "64", "65", "0f")


def instructions(com):
    out = subprocess.run([OBJDUMP, "-D", "-b", "binary", "-m", "i8086", "--adjust-vma=0x100", com],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)", line)
        if m:
            yield int(m.group(1), 16), m.group(2).split(), m.group(3).strip()


@unittest.skipUnless(OBJDUMP, "objdump (binutils) is needed")
class StartUp(unittest.TestCase):
    def test_refusal_comes_before_any_386_instruction(self):
        for name in ("ARCMEND.COM", "ARCM286.COM"):
            with self.subTest(program=name):
                seen = []
                ax = None
                for address, code, text in instructions(os.path.join(DOS, name)):
                    seen.append("%x: %s" % (address, text))
                    self.assertFalse(code[0] in FIRST_BYTES_NOT_8086 or NOT_8086.search(text),
                                     "not 8086 code before the refusal:\n" + "\n".join(seen))
                    m = re.match(r"mov\s+\$0x([0-9a-f]+),%ax", text)
                    if m:
                        ax = int(m.group(1), 16)
                    if text == "int    $0x21" and ax is not None and ax >> 8 == 0x4C:
                        self.assertEqual(ax & 0xFF, 3, "the refusal ends with status 3")
                        break
                else:
                    self.fail("no DOS call that ends the program at the start")
                # The refusal prints its one line first.
                self.assertIn(b"This program needs an 80386 or later\r\n$", open(os.path.join(DOS, name), "rb").read(512))


if __name__ == "__main__":
    unittest.main()
