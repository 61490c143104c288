#!/bin/sh
# Checks for the Debian packages that quorl needs, in two lists:
#   build  building and running the programs (make, make demo, make
#          install, make package);
#   test   the build list and what only the tests need (make test).
# Usage: ensure-deps.sh [build|test] (default test: everything).
# As root it installs what is missing; otherwise it names the one line to run.
list=${1:-test}
case $list in
  build | test) ;;
  *)
    echo "usage: ensure-deps.sh [build|test]" >&2
    exit 2
    ;;
esac
need=""

# Adds package to the list of missing ones unless its Python module
# (python3's dist-packages) is there.
python_module() {
  [ -d "/usr/lib/python3/dist-packages/$1" ] || need="$need $2"
}

# --- build: the programs ---------------------------------------------------
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v make >/dev/null 2>&1 || need="$need make"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v pkg-config >/dev/null 2>&1 || need="$need pkg-config"
# The product tools: netCDF export, cairo plots.
[ -f /usr/include/netcdf.h ] || need="$need libnetcdf-dev"
[ -f /usr/include/cairo/cairo.h ] || need="$need libcairo2-dev"
# The polarization analysis (quorl-waves): Eigen for the decomposition.
[ -f /usr/include/eigen3/Eigen/Core ] || need="$need libeigen3-dev"
# The Python package (python/) for /usr/bin/python3: numpy and xarray, and
# pip, setuptools and wheel to install it.
python_module numpy python3-numpy
python_module xarray python3-xarray
python_module pip python3-pip
python_module setuptools python3-setuptools
python_module wheel python3-wheel
# quorl.plot draws with matplotlib.
python_module matplotlib python3-matplotlib
# Power units are checked with UDUNITS-2; quorl-batch checksums with
# OpenSSL's libcrypto.
[ -f /usr/include/udunits2.h ] || need="$need libudunits2-dev"
[ -f /usr/share/xml/udunits/udunits2.xml ] || need="$need libudunits2-data"
[ -f /usr/include/openssl/ssl.h ] || need="$need libssl-dev"
# The HAPI server quorl-serve: libmicrohttpd and nlohmann-json.
[ -f /usr/include/microhttpd.h ] || need="$need libmicrohttpd-dev"
[ -f /usr/include/nlohmann/json.hpp ] || need="$need nlohmann-json3-dev"
# make package: CPack finds the libraries the programs need with
# dpkg-shlibdeps (dpkg-dev), which looks at them with file.
command -v dpkg-shlibdeps >/dev/null 2>&1 || need="$need dpkg-dev"
command -v file >/dev/null 2>&1 || need="$need file"

# --- test: what only the tests need ----------------------------------------
if [ "$list" = test ]; then
  [ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
  # The sanitizer build: clang and its sanitizer run-time.
  command -v clang++ >/dev/null 2>&1 || need="$need clang"
  if command -v clang++ >/dev/null 2>&1; then
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan*-x86_64.a >/dev/null 2>&1 ||
      ls /usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.asan*.a >/dev/null 2>&1 ||
      need="$need libclang-rt-dev"
  fi
  # The Python package's tests: pytest, netCDF4, dask (xarray's
  # open_mfdataset).
  python_module pytest python3-pytest
  python_module netCDF4 python3-netcdf4
  python_module dask python3-dask
  # The netCDF headers pinned as the text of ncdump -h.
  command -v ncdump >/dev/null 2>&1 || need="$need netcdf-bin"
  # The batch tests: an OpenSSH server of their own on loopback addresses,
  # a Slurm cluster of their own (with munge), and headless Chromium to
  # look at the page of an output directory.
  [ -x /usr/sbin/sshd ] || need="$need openssh-server"
  command -v slurmctld >/dev/null 2>&1 || need="$need slurmctld"
  command -v slurmd >/dev/null 2>&1 || need="$need slurmd"
  command -v sbatch >/dev/null 2>&1 || need="$need slurm-client"
  [ -x /usr/sbin/munged ] || need="$need munge"
  command -v chromium >/dev/null 2>&1 || need="$need chromium"
  # The batch test that follows which files its processes open.
  [ -x /usr/bin/strace ] || need="$need strace"
  # An independent reader of the CDF files in the tests: Debian's jcdf
  # (CdfList, CdfDump) under Debian's Java.
  [ -f /usr/share/java/jcdf.jar ] || need="$need libjcdf-java"
  command -v java >/dev/null 2>&1 || need="$need default-jre-headless"
  # Checkers: the package (lintian), the manual pages (mandoc), the
  # scripts (shellcheck).
  command -v lintian >/dev/null 2>&1 || need="$need lintian"
  command -v mandoc >/dev/null 2>&1 || need="$need mandoc"
  command -v shellcheck >/dev/null 2>&1 || need="$need shellcheck"
fi

[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing missing packages:$need"
  # shellcheck disable=SC2086  # one word per package
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null || exit 1
else
  echo "Missing packages. Run:  sudo apt-get install -y$need" >&2
  exit 1
fi
