# make package: a Debian package of what cmake/install.cmake installs,
# under /usr, made by CPack (build/quorl_VERSION_ARCH.deb). The shared
# libraries the programs link (netCDF, cairo, fontconfig, the C and C++
# run-time, libcrypto for quorl-batch's checksums, libmicrohttpd for
# quorl-serve) become dependencies
# through dpkg-shlibdeps; the modules of the Python package are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORL_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "ground processing of a spinning spacecraft's wave instrument")
# The extended description; CPack puts the synopsis above it and indents
# its lines as a control file wants them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "quorl reads the FFT telemetry packets of a three-component wave
instrument on a spinning spacecraft, from a packet archive or from
instrument housekeeping and science files, gives each packet a time,
decodes and calibrates its powers and phases, builds the spectral matrix
of every frequency band, screens out spikes, turns the matrices into the
de-spun antenna or SR2 frame from the sun reference pulses, and writes a
binary spectral product file.

The companion programs simulate telemetry (quorl-sim), print, export to
netCDF-4 and plot the product files (quorl-dump, quorl-export,
quorl-plot), analyse their polarization (quorl-waves) and reprocess a
mission archive day by day over cores and hosts (quorl-batch), and serve
the reprocessed days over HAPI, the heliophysics time-series API
(quorl-serve). A Python module opens the product files in xarray.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3, python3-numpy, python3-xarray")
# quorl.plot draws with matplotlib, which it imports when first used; the
# rest of the Python package and every program work without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-matplotlib")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openssh-client, slurm-client")
# The maintainer scripts byte-compile the Python package after unpacking
# (postinst) and remove its byte code before removal (prerm), so that a
# purge leaves no __pycache__ behind.
if(TARGET quorl-python)
  set(QUORL_PYTHON_PACKAGE_DIR
      ${CPACK_PACKAGING_INSTALL_PREFIX}/${QUORL_PYTHON_INSTALL_DIR}/quorl)
  foreach(script postinst prerm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in
                   ${CMAKE_BINARY_DIR}/packaging/control/${script} @ONLY)
  endforeach()
  # (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION makes them 0755.)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_BINARY_DIR}/packaging/control/postinst
      ${CMAKE_BINARY_DIR}/packaging/control/prerm)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
