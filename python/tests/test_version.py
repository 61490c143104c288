"""The package has the one version of quorl and its programs: the build
writes it in from the project version, so quorl.__version__ says what
quorl-dump --version says, and the distribution's metadata holds the same
number in the normalised form Python's packaging gives it (no leading
zeros in a release number: MAJOR.MM 1.05 becomes 1.5)."""

import importlib.metadata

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
