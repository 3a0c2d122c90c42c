# SPDX-License-Identifier: BSD-2-Clause
"""The start of each .COM program, disassembled as 8086 code: on an 8086,
8088 or 286 the program must refuse to run, with a DOS call that ends it,
before it meets a single instruction those processors lack; and it must
check that its memory block holds it before its stack moves there."""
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


    def test_memory_is_checked_before_the_stack_moves_into_it(self):
        # The block DOS gave the program must hold its file, its cleared
        # data and its stack before the stack is moved to its top: the word
        # at PSP:2, less the program's segment, against the paragraphs the
        # link map gives, and the refusal below it.  (Without the check, a
        # program given too little memory writes past its block and hangs.)
        for name in ("ARCMEND.COM", "ARCM286.COM"):
            with self.subTest(program=name):
                mapped = open(os.path.join(DOS, "obj", name + ".map")).read()
                paragraphs = int(re.search(r"0x([0-9a-f]+)\s+__memory_paragraphs =", mapped).group(1), 16)
                steps = []
                for address, code, text in instructions(os.path.join(DOS, name)):
                    if text.startswith("mov    %ax,%ss"):
                        break
                    steps.append(text)
                else:
                    self.fail("the start-up never moves its stack")
                listing = "\n".join(steps)
                top = [i for i, t in enumerate(steps) if re.fullmatch(r"mov\s+(%ds:)?0x2,%ax", t)]
                self.assertTrue(top, "the start-up never reads the end of its block (PSP:2):\n" + listing)
                check = [i for i, t in enumerate(steps) if t == "cmp    $0x%x,%%ax" % paragraphs]
                self.assertTrue(check and check[-1] > top[0],
                                "no comparison with the %d paragraphs the program needs:\n%s" % (paragraphs, listing))
                self.assertTrue(steps[check[-1] + 1].startswith("jb "), listing)


if __name__ == "__main__":
    unittest.main()
