#!/usr/bin/env python3
"""Installs the Python binding with pip into a new virtual environment and
runs a test module there, so the tests see the installed package, not the
source tree.

    run_installed.py --python PY --source bindings/python [--library FILE]
                     [--unprivileged] -- TEST_MODULE...

PY makes the environment (it needs venv, ensurepip, setuptools and wheel:
Debian's python3-venv, python3-setuptools, python3-wheel); the package is
built offline (--no-build-isolation --no-index) from a copy of the source, so
parallel runs do not share build directories. --library FILE copies the
library into the package before installing, so it is installed beside the
package and found there (VELNOR_LIBRARY is then removed from the tests'
environment). --unprivileged runs the tests as user nobody when this script
runs as root (CI does); the environment, the tests and the library are in a
temporary folder that nobody may read.

The tests run with the working directory a copy of the tests folder, and get
VELNOR_HEADER (a copy of include/velnor.h) and VELNOR_INSTALLED (the
environment's folder).
"""
import argparse
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def run(command, **kwargs):
    print("+", " ".join(str(c) for c in command), flush=True)
    subprocess.run([str(c) for c in command], check=True, **kwargs)


def open_to_all(root):
    """Read (and enter) permission for everyone on the whole tree."""
    for folder, dirs, files in os.walk(root):
        os.chmod(folder, os.stat(folder).st_mode | stat.S_IRUSR | stat.S_IXUSR | 0o055)
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | 0o044)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", required=True)
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--header", required=True, type=Path)
    parser.add_argument("--library", type=Path)
    parser.add_argument("--unprivileged", action="store_true")
    parser.add_argument("modules", nargs="+")
    args = parser.parse_args()

    missing = subprocess.run([args.python, "-c", "import venv, ensurepip, setuptools, wheel"],
                             capture_output=True, text=True)
    if missing.returncode != 0:
        print(f"{args.python} cannot build the package offline ({missing.stderr.strip().splitlines()[-1]}); "
              "install python3-venv, python3-setuptools and python3-wheel (scripts/install-deps.sh)")
        return 1

    with tempfile.TemporaryDirectory(prefix="velnor-python-") as temp:
        temp = Path(temp)
        source = temp / "source"
        shutil.copytree(args.source / "velnor", source / "velnor",
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy2(args.source / "pyproject.toml", source)
        if args.library:
            # Under the name the binding looks for (the file, not a link to it).
            shutil.copyfile(args.library, source / "velnor" / "libvelnor.so.1")
        tests = temp / "tests"
        shutil.copytree(HERE, tests, ignore=shutil.ignore_patterns("__pycache__", "run_installed.py"))
        shutil.copy2(args.header, temp / "velnor.h")

        venv = temp / "venv"
        run([args.python, "-m", "venv", "--system-site-packages", venv])
        python = venv / "bin" / "python"
        run([python, "-m", "pip", "install", "--quiet", "--disable-pip-version-check",
             "--no-build-isolation", "--no-index", source])

        env = dict(os.environ, VELNOR_HEADER=str(temp / "velnor.h"), VELNOR_INSTALLED=str(venv),
                   PYTHONNOUSERSITE="1", PYTHONDONTWRITEBYTECODE="1")
        env.pop("PYTHONPATH", None)
        if args.library:
            env.pop("VELNOR_LIBRARY", None)
        command = [python, "-m", "unittest", "-v"] + args.modules
        if args.unprivileged and os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            open_to_all(temp)
            env["HOME"] = str(temp)
            command = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                       "--clear-groups", "--"] + command
        print("+", " ".join(str(c) for c in command), flush=True)
        return subprocess.run([str(c) for c in command], cwd=tests, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
