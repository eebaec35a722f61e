#!/usr/bin/env python3
"""What a cold build costs: clones the checkout's committed state into a fresh folder, builds
it there as `./dev.sh build` would (Release, tests and benchmarks) with the compiler cache off,
and prints the CPU seconds of every process of the build (user + system), per thousand lines
of the C++ it compiles, and the wall time.

    ./dev.sh build-cost            every core, the checkout's HEAD
    MORROWICK_JOBS=3 ./dev.sh build-cost main    another commit or branch, to compare

CPU seconds barely depend on how many jobs run or on what else the machine does; wall time
does, so the load average before and after is printed beside it.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The folders whose C++ a build compiles (fuzz targets are a build of their own).
SOURCE_DIRS = ("app", "runner", "tests", "bench")


def count_lines(tree):
    lines = 0
    for folder in SOURCE_DIRS:
        for base, _, names in os.walk(os.path.join(tree, folder)):
            for name in names:
                if name.endswith((".cpp", ".h")):
                    with open(os.path.join(base, name), "rb") as source:
                        lines += source.read().count(b"\n")
    return lines


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime, usage.ru_stime


def load_average():
    return " ".join(f"{value:.1f}" for value in os.getloadavg())


def main():
    jobs = os.environ.get("MORROWICK_JOBS") or str(os.cpu_count())
    revision = sys.argv[1] if len(sys.argv) > 1 else "HEAD"
    work = tempfile.mkdtemp(prefix="morrowick-build-cost-")
    try:
        tree = os.path.join(work, "src")
        subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", ROOT, tree], check=True)
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", revision + "^{commit}"],
                                check=True, capture_output=True, text=True).stdout.strip()
        subprocess.run(["git", "-C", tree, "checkout", "--quiet", "--detach", commit], check=True)
        build = os.path.join(tree, "build")
        env = dict(os.environ, CCACHE_DISABLE="1")
        print(f"revision: {revision} ({commit[:12]})")
        print(f"cores: {os.cpu_count()}, jobs: {jobs}, load average before: {load_average()}", flush=True)
        user0, system0 = children_cpu()
        start = time.monotonic()
        subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DMORROWICK_CCACHE=OFF"], check=True, env=env, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--parallel", jobs], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        wall = time.monotonic() - start
        user1, system1 = children_cpu()
        steps = subprocess.run(["ninja", "-C", build, "-t", "commands"], check=True, capture_output=True,
                               text=True).stdout.count("\n")
        kloc = count_lines(tree) / 1000
        cpu = (user1 - user0) + (system1 - system0)
        print(f"load average after: {load_average()}")
        print(f"build steps: {steps}")
        print(f"lines of C++: {kloc:.1f} k ({', '.join(SOURCE_DIRS)})")
        print(f"clean build user seconds: {user1 - user0:.0f}")
        print(f"clean build system seconds: {system1 - system0:.0f}")
        print(f"clean build cpu seconds: {cpu:.0f}")
        print(f"clean build cpu seconds per kloc: {cpu / kloc:.1f}")
        print(f"clean build wall seconds: {wall:.0f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
