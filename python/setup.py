"""The build of the package for setuptools (pyproject.toml names the rest).

The version is the one of quorl and its programs: quorl/_version.py where
the CMake build wrote it (its copy of this directory), else the project
version of the top CMakeLists.txt of the checkout this directory is in
(pip install ./python), written into the built package as
quorl/_version.py. Neither found: one line says what to run instead.
"""

import os
import re
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
WRITTEN = os.path.join(HERE, "quorl", "_version.py")
TOP = os.path.join(HERE, "..", "CMakeLists.txt")


def version():
    """The version text, MAJOR.MM."""
    if os.path.exists(WRITTEN):
        text = open(WRITTEN, encoding="utf-8").read()
        found = re.search(r'^VERSION = "([0-9]+\.[0-9][0-9])"$', text, re.M)
    elif os.path.exists(TOP):
        text = open(TOP, encoding="utf-8").read()
        found = re.search(r"^project\(quorl VERSION ([0-9]+\.[0-9][0-9])\b",
                          text, re.M)
    else:
        found = None
    if not found:
        sys.exit("quorl: no version here: install the package from a quorl "
                 "checkout (pip install ./python) or from the build (make "
                 "build, then make install)")
    return found.group(1)


class build_py_with_version(build_py):
    """build_py that also writes quorl/_version.py into the built package
    when the source holds none."""

    def run(self):
        super().run()
        if not os.path.exists(WRITTEN):
            target = os.path.join(self.build_lib, "quorl", "_version.py")
            with open(target, "w", encoding="utf-8") as f:
                f.write('"""The version of quorl, from the project version '
                        'of the top CMakeLists.txt."""\n\n'
                        f'VERSION = "{version()}"\n')


setup(version=version(), cmdclass={"build_py": build_py_with_version})
