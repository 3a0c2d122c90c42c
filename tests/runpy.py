# SPDX-License-Identifier: BSD-2-Clause
"""Runs one test module, or one class of it (module.Class), for CTest: exit 0 when every case passed, 1 when one
failed, and 77 (skipped) when none failed but some could not run, after
naming each skipped case and its reason."""
import sys
import unittest

name = sys.argv[1]
sys.path.insert(0, ".")
suite = unittest.defaultTestLoader.loadTestsFromName(name)
result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
if not result.wasSuccessful():
    sys.exit(1)
if result.skipped:
    for case, reason in result.skipped:
        print("SKIPPED %s: %s" % (case.id(), reason))
    sys.exit(77)
if result.testsRun == 0:
    print("no test ran")
    sys.exit(1)
