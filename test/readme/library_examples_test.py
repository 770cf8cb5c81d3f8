"""The programs of the README's "Using the libraries", built as a reader would build them.

Usage: library_examples_test.py README BUILD_DIR CXX

Every C++ block marked `<!-- example NAME -->` in README is written to NAME.cpp and built
against an install of BUILD_DIR (a temporary prefix, found through CMAKE_PREFIX_PATH) with the
compiler CXX, warnings as errors. Each program then runs in an empty directory of its own, and
what it prints must match the block marked `<!-- prints NAME -->`: line by line, where "..." in
a line stands for any text and a line that is "..." alone for any number of lines. Exits 77
(skipped) when CXX is not installed."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

EXAMPLE = re.compile(r"<!-- (example|prints) ([\w-]+) -->\n+```(\w*)\n(.*?)\n```", re.S)

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(readme_examples LANGUAGES CXX)
find_package(cert 0.1 CONFIG REQUIRED)
# The installed headers as a plain -I directory, so that a warning in one fails the build.
set(CMAKE_NO_SYSTEM_FROM_IMPORTED ON)
foreach(name IN ITEMS {names})
  add_executable(${{name}} ${{name}}.cpp)
  # -g: file and line in call stacks.
  target_compile_options(${{name}} PRIVATE -g -Wall -Wextra -Wpedantic -Werror)
  target_link_libraries(${{name}} PRIVATE cert::logd cert::cvclient cert::vadidoda
                                          cert::webhookcerts)
endforeach()
"""


def blocks(readme):
    programs, outputs = {}, {}
    for kind, name, _, body in EXAMPLE.findall(readme):
        target = programs if kind == "example" else outputs
        if name in target:
            raise SystemExit(f"README: two blocks marked {kind} {name}")
        target[name] = body + "\n"
    if not programs:
        raise SystemExit("README: no example blocks")
    if set(programs) != set(outputs):
        raise SystemExit(f"README: examples {sorted(programs)} but outputs {sorted(outputs)}")
    return programs, outputs


def line_pattern(line):
    return re.compile(".*".join(re.escape(part) for part in line.split("...")) + r"\Z")


def matches(expected, actual):
    """Whether the lines of `actual` match those of `expected` ("..." as above)."""
    want, got = expected.splitlines(), actual.splitlines()
    # ends[i]: the positions in `got` that the first i lines of `want` can end at.
    ends = {0}
    for line in want:
        if line == "...":
            ends = set(range(min(ends), len(got) + 1)) if ends else set()
            continue
        pattern = line_pattern(line)
        ends = {e + 1 for e in ends if e < len(got) and pattern.match(got[e])}
    return len(got) in ends


def main():
    readme, build, cxx = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    if shutil.which(cxx) is None:
        print(f"skipped: {cxx} is not installed")
        return 77
    cmake = os.environ.get("CMAKE", "cmake")
    programs, outputs = blocks(readme.read_text())
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        prefix, source, binary = scratch / "prefix", scratch / "source", scratch / "build"
        run = lambda *args, **kw: subprocess.run(args, capture_output=True, text=True, **kw)
        done = run(cmake, "--install", build, "--prefix", prefix, "--component", "dev")
        if done.returncode != 0:
            print(done.stdout + done.stderr)
            return 1
        source.mkdir()
        for name, program in programs.items():
            (source / f"{name}.cpp").write_text(program)
        (source / "CMakeLists.txt").write_text(PROJECT.format(names=" ".join(programs)))
        for step in ([cmake, "-S", source, "-B", binary, "-G", "Ninja", "-Wno-dev",
                      f"-DCMAKE_CXX_COMPILER={cxx}", f"-DCMAKE_PREFIX_PATH={prefix}"],
                     [cmake, "--build", binary, "--", "-k", "0"]):
            done = run(*step)
            if done.returncode != 0:
                print(done.stdout + done.stderr)
                print(f"README examples do not build with {cxx}")
                return 1
        failed = 0
        env = {k: v for k, v in os.environ.items() if k != "LOG_LEVEL"}
        for name in programs:
            workdir = scratch / "run" / name
            workdir.mkdir(parents=True)
            done = run(binary / name, cwd=workdir, env=env, timeout=60)
            printed = done.stdout + done.stderr
            if done.returncode != 0 or not matches(outputs[name], printed):
                print(f"example {name} exited {done.returncode} and printed:\n{printed}")
                print(f"where the README shows:\n{outputs[name]}")
                failed = 1
        if not failed:
            print(f"{len(programs)} README examples built with {cxx} and printed what it shows")
        return failed


if __name__ == "__main__":
    sys.exit(main())
