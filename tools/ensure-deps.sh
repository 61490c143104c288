#!/bin/sh
# Checks for the Debian packages that building and testing quorl need.
# As root it installs what is missing; otherwise it names the one line to run.
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v clang++ >/dev/null 2>&1 || need="$need clang"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
if command -v clang++ >/dev/null 2>&1; then
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan*-x86_64.a >/dev/null 2>&1 ||
    ls /usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.asan*.a >/dev/null 2>&1 ||
    need="$need libclang-rt-dev"
fi
command -v pkg-config >/dev/null 2>&1 || need="$need pkg-config"
# The product tools: netCDF export, cairo plots; numpy for the README check.
[ -f /usr/include/netcdf.h ] || need="$need libnetcdf-dev"
# The tests pin the netCDF headers as the text of ncdump -h.
command -v ncdump >/dev/null 2>&1 || need="$need netcdf-bin"
[ -f /usr/include/cairo/cairo.h ] || need="$need libcairo2-dev"
# The polarization analysis (quorl-waves): Eigen for the decomposition.
[ -f /usr/include/eigen3/Eigen/Core ] || need="$need libeigen3-dev"
[ -d /usr/lib/python3/dist-packages/numpy ] || need="$need python3-numpy"
# The product tools' check of power units: UDUNITS-2, the unit library of
# CF, with its unit database.
[ -f /usr/include/udunits2.h ] || need="$need libudunits2-dev"
[ -f /usr/share/xml/udunits/udunits2.xml ] || need="$need libudunits2-data"
# The Python package (python/) for /usr/bin/python3: xarray, matplotlib
# (quorl.plot), and pip, setuptools and wheel to install it; its tests need
# pytest, netCDF4 and dask (xarray's open_mfdataset).
for module in xarray:python3-xarray matplotlib:python3-matplotlib \
  pip:python3-pip setuptools:python3-setuptools wheel:python3-wheel \
  pytest:python3-pytest netCDF4:python3-netcdf4 dask:python3-dask; do
  [ -d "/usr/lib/python3/dist-packages/${module%%:*}" ] ||
    need="$need ${module#*:}"
done
# Batch reprocessing (tools/batch): GNU parallel runs the days.
command -v parallel >/dev/null 2>&1 || need="$need parallel"
# Its tests: an OpenSSH server of their own on loopback addresses, and
# headless Chromium to look at the page of an output directory.
[ -x /usr/sbin/sshd ] || need="$need openssh-server"
command -v chromium >/dev/null 2>&1 || need="$need chromium"
command -v openssl >/dev/null 2>&1 || need="$need openssl"
# The CDF writer's tests: Debian's jcdf reader (CdfList, CdfDump) under
# Debian's Java reads the files back.
[ -f /usr/share/java/jcdf.jar ] || need="$need libjcdf-java"
command -v java >/dev/null 2>&1 || need="$need default-jre-headless"
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing missing packages:$need"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null || exit 1
else
  echo "Missing packages. Run:  sudo apt-get install -y$need" >&2
  exit 1
fi
