# SPDX-License-Identifier: BSD-2-Clause
"""Runs one test module, or one class of it (module.Class), for CTest: exit
1 when a case failed, 77 (skipped) when none ran, else 0.  Each skipped
case is named with its reason, here and, when ARCTEST_SKIPPED names a
file, on a line of that file (the test command lists them all at its end):
a test that passed with some cases skipped is not mistaken for one that
ran them all, nor for one that ran nothing."""
import os
import sys
import unittest

name = sys.argv[1]
sys.path.insert(0, ".")
suite = unittest.defaultTestLoader.loadTestsFromName(name)
result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
if not result.wasSuccessful():
    sys.exit(1)
# A class skipped as a whole counts one skip and no case run.
ran = result.testsRun - sum(isinstance(case, unittest.TestCase) for case, _ in result.skipped)
if ran == 0 and not result.skipped:
    print("no test ran")
    sys.exit(1)
lines = ["%s: %s" % (case.id(), reason) for case, reason in result.skipped]
for line in lines:
    print("SKIPPED " + line)
if lines and os.environ.get("ARCTEST_SKIPPED"):
    with open(os.environ["ARCTEST_SKIPPED"], "a") as log:
        log.write("".join(line + "\n" for line in lines))
if ran == 0:
    sys.exit(77)
