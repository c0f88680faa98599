#!/usr/bin/env python3
"""Runs the end-to-end tests under Wine and ends with 'N passed, N failed'."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def main():
    harness.ensure_prefix()
    # The server stays up while the tests keep starting programs; a
    # persistent one (wineserver -p) races with the first start.
    pattern = sys.argv[1] if len(sys.argv) > 1 else "test_*.py"
    suite = unittest.defaultTestLoader.discover(os.path.dirname(os.path.abspath(__file__)), pattern=pattern)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    subprocess.run(["wineserver", "-k"], env=harness.wine_env())
    # A test whose subtests failed is one failed test.
    failed = len({id(t) if not hasattr(t, "test_case") else id(t.test_case)
                  for t, _ in result.failures + result.errors})
    passed = result.testsRun - failed - len(result.skipped)
    print("wine: %d passed, %d failed, %d skipped" % (passed, failed, len(result.skipped)))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
