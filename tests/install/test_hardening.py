"""The hardening check (scripts/check-hardening) passes the project's own executables, and fails a
program that misses any one of the release build's hardening options."""

import json
import os
import shlex
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.environ.get("MIREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.path.abspath(os.environ.get("MIREL_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))
CHECK = os.path.join(SOURCE_DIR, "scripts", "check-hardening")

# Copies a string of unknown length into a fixed buffer (a fortified call with a stack buffer,
# which the stack protector guards too).
PROGRAM = r"""
#include <cstdio>
#include <cstring>
int main(int argc, char** argv)
{
    char name[32];
    std::strncpy(name, argv[0], sizeof name - 1);
    name[sizeof name - 1] = 0;
    std::printf("%s %d\n", name, argc);
    return 0;
}
"""

HARDENED = ["-g", "-O2", "-fPIE", "-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection=full",
            "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=3"]
HARDENED_LINK = ["-pie", "-Wl,-z,relro,-z,now", "-Wl,-z,noexecstack"]


def without(options, *dropped):
    return [option for option in options if option not in dropped]


# (what the build lacks, compile options, link options, the properties the check must report missing)
WEAKENED = [
    ("no options at all", ["-g", "-O2"], [],
     ["full RELRO and immediate binding", "stack protector in use", "fortified library calls in use",
      "compiler hardening options", "_FORTIFY_SOURCE=3"]),
    ("not position-independent", without(HARDENED, "-fPIE") + ["-fno-PIE"], without(HARDENED_LINK, "-pie") + ["-no-pie"],
     ["position-independent executable"]),
    ("lazy binding", HARDENED, ["-pie", "-Wl,-z,relro", "-Wl,-z,lazy", "-Wl,-z,noexecstack"],
     ["full RELRO and immediate binding"]),
    ("no RELRO", HARDENED, ["-pie", "-Wl,-z,norelro,-z,now", "-Wl,-z,noexecstack"],
     ["full RELRO and immediate binding"]),
    ("an executable stack", HARDENED, without(HARDENED_LINK, "-Wl,-z,noexecstack") + ["-Wl,-z,execstack"],
     ["no executable stack"]),
    ("no stack protector", without(HARDENED, "-fstack-protector-strong") + ["-fno-stack-protector"], HARDENED_LINK,
     ["stack protector in use", "compiler hardening options"]),
    ("no stack-clash protection", without(HARDENED, "-fstack-clash-protection"), HARDENED_LINK,
     ["compiler hardening options"]),
    ("no control-flow protection", without(HARDENED, "-fcf-protection=full") + ["-fcf-protection=none"],
     HARDENED_LINK, ["compiler hardening options"]),
    ("_FORTIFY_SOURCE=2", without(HARDENED, "-D_FORTIFY_SOURCE=3") + ["-D_FORTIFY_SOURCE=2"], HARDENED_LINK,
     ["_FORTIFY_SOURCE=3"]),
    ("no _FORTIFY_SOURCE", without(HARDENED, "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=3"), HARDENED_LINK,
     ["fortified library calls in use", "_FORTIFY_SOURCE=3"]),
    ("no debug information to read the options from", without(HARDENED, "-g"), HARDENED_LINK,
     ["compiler hardening options", "_FORTIFY_SOURCE=3"]),
]


class HardeningCheckTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mirel-hardening-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        with open(os.path.join(self.folder, "program.cpp"), "w") as f:
            f.write(PROGRAM)

    def build_and_check(self, name, compile_options, link_options):
        """Builds the program as a build system would (with its compile_commands.json beside it)
        and runs the check on it."""
        folder = os.path.join(self.folder, name.replace(" ", "-"))
        os.makedirs(folder)
        compile_command = ["c++", *compile_options, "-c", "../program.cpp", "-o", "program.o"]
        with open(os.path.join(folder, "compile_commands.json"), "w") as f:
            json.dump([{"directory": folder, "file": "../program.cpp", "command": shlex.join(compile_command)}], f)
        subprocess.run(compile_command, cwd=folder, check=True)
        subprocess.run(["c++", *link_options, "program.o", "-o", "program"], cwd=folder, check=True)
        return subprocess.run([CHECK, "--source-dir", self.folder, os.path.join(folder, "program")],
                              capture_output=True, text=True)

    def test_a_program_with_every_option_passes(self):
        result = self.build_and_check("hardened", HARDENED, HARDENED_LINK)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertNotIn("MISSING", result.stdout)

    def test_a_program_without_any_one_option_fails(self):
        for name, compile_options, link_options, missing in WEAKENED:
            with self.subTest(name):
                result = self.build_and_check(name, compile_options, link_options)
                self.assertEqual(result.returncode, 1, result.stdout)
                reported = {line.split("MISSING", 1)[1].split(":")[0].strip()
                            for line in result.stdout.splitlines() if "MISSING" in line}
                self.assertEqual(reported, set(missing), result.stdout)

    def test_the_project_executables_pass(self):
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            cache = f.read()
        if "MIREL_HARDENING:BOOL=ON" not in cache:
            self.skipTest("this build is configured without MIREL_HARDENING")
        executables = [os.path.join(BUILD_DIR, "src", "mirel"), os.path.join(BUILD_DIR, "src", "uninstall", "uninstall")]
        result = subprocess.run([CHECK, *executables], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
