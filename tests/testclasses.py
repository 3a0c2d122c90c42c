# SPDX-License-Identifier: BSD-2-Clause
"""Prints, one a line, every class of test cases in the test modules of a
directory (module.Class), for CTest to run each on its own: a class added to
a module runs without being listed anywhere."""
import glob
import os
import sys
import unittest

directory = sys.argv[1]
sys.path.insert(0, directory)
found = set()
for path in sorted(glob.glob(os.path.join(directory, "test_*.py"))):
    module = os.path.splitext(os.path.basename(path))[0]
    for suite in unittest.defaultTestLoader.loadTestsFromModule(__import__(module)):
        for case in suite:
            found.add("%s.%s" % (module, type(case).__name__))
print("\n".join(sorted(found)))
