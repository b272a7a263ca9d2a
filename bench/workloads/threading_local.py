# Runs CPython's test_threading_local (from Debian's libpython3.11-testsuite)
# and exits non-zero if any of it fails.
import sys
import unittest

from test import test_threading_local

result = unittest.main(module=test_threading_local, argv=["test_threading_local"], exit=False, verbosity=0)
sys.exit(0 if result.result.wasSuccessful() else 1)
