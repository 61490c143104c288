"""The package has the one version of quorl and its programs: the build
writes it in from the project version, so quorl.__version__ says what
quorl-dump --version says, and the distribution's metadata holds the same
number in the normalised form Python's packaging gives it (no leading
zeros in a release number: MAJOR.MM 1.05 becomes 1.5)."""

import importlib.metadata
import os
import shutil
import sys

import quorl
from helpers import run, tool


def test_version_is_that_of_the_programs():
    out = run([tool("QUORL_DUMP_BINARY"), "--version"]).stdout
    assert out == f"quorl-dump {quorl.__version__}\n"
    major, minor = quorl.__version__.split(".")
    assert len(minor) == 2 and major.isdigit() and minor.isdigit()


def test_distribution_metadata_holds_the_same_number():
    installed = importlib.metadata.version("quorl")
    assert [int(n) for n in installed.split(".")] == [
        int(n) for n in quorl.__version__.split(".")]


def checkout_copy(where):
    """The files of the checkout that pip install ./python reads: the top
    CMakeLists.txt and python/ without its tests (nothing the build
    wrote)."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    shutil.copy(os.path.join(top, "CMakeLists.txt"), where)
    shutil.copytree(os.path.join(top, "python"), os.path.join(where, "python"),
                    ignore=shutil.ignore_patterns("tests", "build",
                                                  "*.egg-info", "_version.py",
                                                  "__pycache__"))


def test_pip_installs_the_package_from_a_checkout(tmp_path):
    checkout_copy(tmp_path)
    site = tmp_path / "site"
    run([sys.executable, "-m", "pip", "install", "--quiet",
         "--no-build-isolation", "--no-deps", "--no-index", "--no-compile",
         "--disable-pip-version-check", "--root-user-action=ignore",
         "--target", str(site), "./python"], cwd=tmp_path)
    probe = run([sys.executable, "-c",
                 "import quorl, importlib.metadata as m; "
                 "print(quorl.__version__, m.version('quorl'), "
                 "quorl.__file__)"],
                env={"PYTHONPATH": str(site), "PYTHONDONTWRITEBYTECODE": "1"})
    assert probe.stdout == (
        f"{quorl.__version__} {importlib.metadata.version('quorl')} "
        f"{site / 'quorl' / '__init__.py'}\n")
    assert not (tmp_path / "python" / "quorl" / "_version.py").exists()


def test_pip_without_a_version_says_what_to_run(tmp_path):
    checkout_copy(tmp_path)
    os.remove(tmp_path / "CMakeLists.txt")
    result = run([sys.executable, "-m", "pip", "install", "--quiet",
                  "--no-build-isolation", "--no-deps", "--no-index",
                  "--disable-pip-version-check", "--root-user-action=ignore",
                  "--target", str(tmp_path / "site"), "./python"],
                 check=False, cwd=tmp_path)
    assert result.returncode != 0
    assert ("quorl: no version here: install the package from a quorl "
            "checkout (pip install ./python) or from the build (make build, "
            "then make install)") in result.stdout + result.stderr
