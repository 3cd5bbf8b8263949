#!/usr/bin/env python3
"""scripts/check-includes on planted trees: each case adds one include to a
small tree of two lib families and two platform families, and names the
verdict the check must give."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../scripts/check-includes")

TREE = {
    "lib/szdd/include/szdd/szdd.h": "",
    "lib/szdd/format_internal.h": "",
    "lib/szdd/encode.cpp": '#include "format_internal.h"\n#include "szdd/szdd.h"\n',
    "lib/text/include/text/utf8.h": "",
    "platform/include/win32.h": "",
    "platform/kernel/include/kernel/handles.h": "",
    "platform/kernel/kernel_internal.h": "",
    "platform/kernel/testing/include/kernel/testing.h": "",
    "platform/kernel/files.cpp": '#include "kernel_internal.h"\n',
    "platform/window/window_internal.h": "",
    "platform/window/message_loop.cpp": '#include "window_internal.h"\n',
    "platform/testing/include/testing/scripted_backend.h": "",
    "src/winmain.cpp": '#include "win32.h"\n',
    "tests/kernel/files_test.cpp": "",
}

# (file, include line, passes)
CASES = [
    ("platform/window/message_loop.cpp", '#include "kernel/kernel_internal.h"', False),
    ("platform/window/message_loop.cpp", '#include "../kernel/kernel_internal.h"', False),
    ("lib/text/utf8.cpp", "#include <szdd/format_internal.h>", False),
    ("src/winmain.cpp", '#include "window/window_internal.h"', False),
    ("src/winmain.cpp", '#include "kernel/testing.h"', False),
    ("src/winmain.cpp", '#include "testing/scripted_backend.h"', False),
    ("platform/window/message_loop.cpp", '#include "kernel/testing.h"', False),
    ("src/winmain.cpp", '#include "kernel/handles.h"', True),
    ("src/winmain.cpp", '#include "szdd/szdd.h"', True),
    ("src/winmain.cpp", "#include <vector>", True),
    ("platform/kernel/testing/kernel_testing.cpp", '#include "kernel_internal.h"', True),
    ("platform/testing/scripted_main.cpp", '#include "kernel/testing.h"', True),
    ("tests/kernel/files_test.cpp", '#include "kernel/kernel_internal.h"', True),
    ("tests/kernel/files_test.cpp", '#include "kernel/testing.h"', True),
    ("fuzz/dialog/fuzz_dialog.cpp", '#include "window/window_internal.h"', True),
]


class CheckIncludes(unittest.TestCase):
    def run_check(self, extra_file, line):
        with tempfile.TemporaryDirectory(prefix="quorin-check-includes-") as root:
            files = dict(TREE)
            files[extra_file] = files.get(extra_file, "") + line + "\n"
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)

    def test_the_planted_tree_without_additions_passes(self):
        result = self.run_check("src/winmain.cpp", "")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_planted_include(self):
        for extra_file, line, passes in CASES:
            with self.subTest(file=extra_file, line=line):
                result = self.run_check(extra_file, line)
                if passes:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    # The report names the file and line of the include.
                    self.assertIn(extra_file + ":", result.stderr)


if __name__ == "__main__":
    unittest.main()
