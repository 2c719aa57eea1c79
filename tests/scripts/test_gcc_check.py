"""scripts/gcc-check on small compile databases of its own: a source GCC accepts passes, one it
refuses fails the run, and a database that holds no source fails the run instead of passing with
nothing checked."""
import json
import os
import pathlib
import subprocess
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "gcc-check"


class GccCheckTest(unittest.TestCase):
    def setUp(self):
        parent = os.environ.get("QOR_TEST_TMP")
        if parent:
            os.makedirs(parent, exist_ok=True)
        self.dir = tempfile.TemporaryDirectory(dir=parent)
        self.build = pathlib.Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def check(self, entries):
        """Writes the database (a list of (file name, source) or raw JSON text) and runs the check."""
        if isinstance(entries, str):
            text = entries
        else:
            records = []
            for name, source in entries:
                path = self.build / name
                path.write_text(source)
                records.append({"directory": str(self.build), "file": str(path),
                                "command": f"g++ -std=c++20 -Werror=dangling-else -Wall -o {name}.o -c {path}"})
            text = json.dumps(records)
        (self.build / "compile_commands.json").write_text(text)
        return subprocess.run(["python3", str(SCRIPT), str(self.build), "-j", "2"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def test_a_source_gcc_accepts_passes(self):
        run = self.check([("good.cpp", "int main() { return 0; }\n")])
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn("1 of 1 sources passed", run.stdout)
        self.assertFalse((self.build / "good.cpp.o").exists(), "no object is written")

    def test_a_source_gcc_refuses_fails_the_run(self):
        bad = "int f(int a, int b) { if (a) if (b) return 1; else return 2; return 0; }\n"
        run = self.check([("good.cpp", "int main() { return 0; }\n"), ("bad.cpp", bad)])
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("1 of 2 sources passed", run.stdout)
        self.assertIn("failed: " + str(self.build / "bad.cpp"), run.stdout)

    def test_a_database_without_a_source_fails_the_run(self):
        for text in ("[]", "{}"):
            with self.subTest(database=text):
                run = self.check(text)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn("holds no source", run.stdout)
                self.assertNotIn("0 of 0", run.stdout)


if __name__ == "__main__":
    unittest.main()
