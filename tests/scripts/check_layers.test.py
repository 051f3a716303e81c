"""scripts/check-layers: which includes run against the layers, and which page imports make a circle."""
import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
loader = importlib.machinery.SourceFileLoader("check_layers", os.path.join(ROOT, "scripts", "check-layers"))
spec = importlib.util.spec_from_loader("check_layers", loader)
layers = importlib.util.module_from_spec(spec)
loader.exec_module(layers)


def write(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class IncludeRules(unittest.TestCase):
    # (including file below src/, header, quoted, the problem's words or None)
    CASES = [
        ("lib/a.cpp", "lib/b.hpp", True, None),
        ("lib/a.cpp", "build_config.hpp", True, None),
        ("lib/a.cpp", "platform/process_table.hpp", True, "core stands below platform"),
        ("lib/a.cpp", "commands/utils/http/http_client.hpp", True, "core stands below commands"),
        ("lib/a.cpp", "platform/linux/core/fd.hpp", True, "only linux files and app/"),
        ("platform/linux/core/env.cpp", "lib/env.hpp", True, None),
        ("platform/windows/core/env.cpp", "platform/windows/core/wide.hpp", True, None),
        ("platform/linux/core/env.cpp", "platform/linux/spawner.hpp", True, "core stands below platform"),
        ("platform/linux/spawner.cpp", "platform/linux/core/fd.hpp", True, None),
        ("platform/linux/spawner.cpp", "platform/windows/registry.hpp", True, "only windows files and app/"),
        ("platform/process_table.cpp", "shell/router.hpp", True, "platform stands below shell"),
        ("commands/utils/launch/launch.cpp", "platform/spawner.hpp", True, None),
        ("commands/utils/launch/launch.cpp", "platform/linux/proc_tree.hpp", True, "only linux files and app/"),
        ("commands/utils/launch/launch.cpp", "shell/context.hpp", True, "commands stands below shell"),
        ("commands/utils/launch/launch.cpp", "unistd.h", False, "through the platform layer"),
        ("commands/utils/launch/launch.cpp", "sys/stat.h", False, "through the platform layer"),
        ("commands/utils/launch/launch.cpp", "windows.h", False, "through the platform layer"),
        ("commands/utils/launch/launch.cpp", "winternl.h", False, "through the platform layer"),
        ("commands/utils/launch/launch.cpp", "gtk/gtk.h", False, "window toolkit"),
        ("commands/utils/launch/launch.cpp", "boost/asio.hpp", False, None),
        ("commands/utils/launch/launch.cpp", "wincrypt_helpers.hpp", False, None),
        ("lib/a.cpp", "glib.h", False, "window toolkit"),
        ("platform/linux/a.cpp", "webkit2/webkit2.h", False, "window toolkit"),
        ("platform/linux/a.cpp", "unistd.h", False, None),
        ("shell/gtk/gtk_host.cpp", "webkit2/webkit2.h", False, None),
        ("shell/router.cpp", "commands/utils/http/http_client.hpp", True, None),
        ("shell/router.cpp", "app/startup.hpp", True, "shell stands below app"),
        ("shell/router.cpp", "platform/linux/event_device_pads.hpp", True, "only linux files and app/"),
        # The window hosts are their system's own: each reaches its system's platform half, not the other's.
        ("shell/webview2/webview2_host.cpp", "platform/windows/url_opener.hpp", True, None),
        ("shell/gtk/gtk_host.cpp", "platform/windows/url_opener.hpp", True, "only windows files and app/"),
        ("shell/router.cpp", "shell/webview2/webview2_host.hpp", True, "only windows files and app/"),
        ("app/main.cpp", "platform/windows/registry.hpp", True, None),
        ("app/main.cpp", "shell/gtk/gtk_host.hpp", True, None),
        ("lib/a.cpp", "somewhere/else.hpp", True, "in no layer"),
    ]

    def test_cases(self):
        for source, header, quoted, words in self.CASES:
            with self.subTest(source=source, header=header):
                problem = layers.include_problem(source, header, quoted)
                if words is None:
                    self.assertIsNone(problem)
                else:
                    self.assertIn(words, problem or "")

    def test_a_tree_names_each_file_and_resolves_includes_beside_it(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, {
                "src/lib/a.hpp": '#include "lib/b.hpp"\n  #  include <vector>\n',
                "src/lib/b.hpp": '// #include "shell/router.hpp" is only a comment\n',
                "src/commands/x/c.cpp": '#include "c.hpp"\n#include "shell/router.hpp"\n#include <unistd.h>\n',
                "src/commands/x/c.hpp": "",
                "src/lib/notes.txt": '#include "shell/router.hpp"\n',
            })
            self.assertEqual(layers.check_sources(root), [
                'src/commands/x/c.cpp: includes "shell/router.hpp": commands stands below shell',
                "src/commands/x/c.cpp: includes the system's <unistd.h>: commands reach the system through the "
                "platform layer",
            ])


class PageImports(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            write(root, {f"page/src/{path}": text for path, text in files.items()})
            return layers.check_page(root)

    def test_cases(self):
        # (files of page/src, the problems' words; an empty list for none)
        cases = [
            ("a folder that only imports down", {
                "api/a.ts": "import { b } from '../shell/b';\n",
                "shell/b.ts": "export const b = 1;\n",
            }, []),
            ("a circle of two folders", {
                "api/a.ts": "import { b } from '../shell/b';\n",
                "shell/b.ts": "import { a } from '../api/a';\n",
            }, ["the modules api, shell import each other: page/src/api/a.ts -> page/src/shell/b.ts; "
                "page/src/shell/b.ts -> page/src/api/a.ts"]),
            ("types count, over several lines, through an index and three folders", {
                "api/a.ts": "import type {\n  B,\n} from '../shell';\n",
                "shell/index.ts": "export { c } from '../ui/c';\n",
                "ui/c.tsx": "const m = () => import('../api/a');\n",
            }, ["the modules api, shell, ui import each other"]),
            ("files within one folder import each other freely", {
                "launcher/a.ts": "import { b } from './b';\n",
                "launcher/b.ts": "import { a } from './a';\n",
            }, []),
            ("stylesheets and packages are not modules", {
                "ui/a.tsx": "import '../screens/x.css';\nimport { useState } from 'react';\n",
                "screens/b.tsx": "import { a } from '../ui/a';\n",
                "screens/x.css": "",
            }, []),
            ("the files directly in page/src are one module", {
                "main.tsx": "import { a } from './api/a';\n",
                "api/a.ts": "import { App } from '../App';\n",
                "App.tsx": "export const App = 1;\n",
            }, ["the modules ., api import each other"]),
            ("an import of a script that is not there", {
                "api/a.ts": "import { gone } from './gone';\n",
            }, ["page/src/api/a.ts: imports './gone', which is not there"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                problems = self.check(files)
                self.assertEqual(len(problems), len(expected), problems)
                for problem, words in zip(problems, expected):
                    self.assertIn(words, problem)


if __name__ == "__main__":
    unittest.main()
