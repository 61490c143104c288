# Where make install and cmake --install put quorl, every rule in one
# place, naming targets (wherever they are made) and build outputs, in the
# GNU layout under the prefix:
#   bin/                     quorl and the companion programs
#   share/man/man1, man5     the pages of docs/man, compressed
#   share/doc/quorl/         README.md, docs/ (but its man/), examples/,
#                            copyright, changelog.gz
#   share/bash-completion/completions/
#                            the completion, under each program's name
#   lib/python3/dist-packages/  the Python package (QUORL_PYTHON_INSTALL_DIR)
# Included at the end of the top CMakeLists.txt, once every program is
# defined.
include(GNUInstallDirs)

# Every program a user runs, in the order of the manual.
set(QUORL_PROGRAMS quorl quorl-sim quorl-dump quorl-export quorl-plot
                   quorl-waves quorl-batch quorl-batch-page quorl-serve)
# The name and address of whoever answers for the package.
set(QUORL_MAINTAINER
    "quorl maintainers <maintainers@users.noreply.c-seed-9366066b.example>"
    CACHE STRING "Maintainer of the quorl package (name <address>)")

find_program(QUORL_GZIP gzip REQUIRED)

# A program is a target (a C++ program) or, for a script, the file the
# build wrote beside quorl; one not built (a library missing) is left out.
foreach(program ${QUORL_PROGRAMS})
  set(destination ${CMAKE_INSTALL_BINDIR})
  if(TARGET ${program})
    get_target_property(kind ${program} TYPE)
    if(kind STREQUAL EXECUTABLE)
      install(TARGETS ${program} RUNTIME DESTINATION ${destination})
      continue()
    endif()
  endif()
  if(EXISTS ${CMAKE_BINARY_DIR}/${program})
    install(PROGRAMS ${CMAKE_BINARY_DIR}/${program} DESTINATION ${destination})
  endif()
endforeach()

# Files compressed with gzip -9n (no name, no time: the same bytes on
# every build) into the build directory: NAME.gz for each source given.
function(quorl_gzip_files target out_dir)
  set(outputs "")
  foreach(source ${ARGN})
    get_filename_component(name ${source} NAME)
    add_custom_command(
      OUTPUT ${out_dir}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${QUORL_GZIP} -9n -c ${source} > ${out_dir}/${name}.gz
      DEPENDS ${source} VERBATIM)
    list(APPEND outputs ${out_dir}/${name}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# The manual pages: whatever docs/man holds, each in the section its
# name ends with.
file(GLOB quorl_man_pages CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/docs/man/*.[1-8])
if(quorl_man_pages)
  quorl_gzip_files(quorl-man ${CMAKE_BINARY_DIR}/man ${quorl_man_pages})
  foreach(page ${quorl_man_pages})
    get_filename_component(name ${page} NAME)
    string(REGEX MATCH "[1-8]$" section ${name})
    install(FILES ${CMAKE_BINARY_DIR}/man/${name}.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
endif()

# The documentation, the examples with the demo, the copyright and the
# changelog (in the form of a Debian changelog, dated when configured in
# UTC, or at SOURCE_DATE_EPOCH).
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
          DESTINATION ${CMAKE_INSTALL_DOCDIR}
          PATTERN man EXCLUDE)
endif()
# The systemd unit of quorl-serve, an example to copy and adapt
# (docs/serve.md), with the other examples.
if(TARGET quorl-serve)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorl-serve.service
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                   GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
string(TIMESTAMP quorl_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
quorl_gzip_files(quorl-changelog ${CMAKE_BINARY_DIR}/packaging/doc
                 ${CMAKE_BINARY_DIR}/packaging/changelog)
install(FILES ${CMAKE_BINARY_DIR}/packaging/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Bash completion: one file, and a link to it under each other program's
# name, the name bash-completion loads it by.
set(quorl_completion_dir ${CMAKE_BINARY_DIR}/completion)
file(MAKE_DIRECTORY ${quorl_completion_dir})
configure_file(${PROJECT_SOURCE_DIR}/tools/completion/quorl.bash
               ${quorl_completion_dir}/quorl COPYONLY)
set(quorl_completion_files ${quorl_completion_dir}/quorl)
foreach(program ${QUORL_PROGRAMS})
  if(NOT program STREQUAL quorl)
    file(CREATE_LINK quorl ${quorl_completion_dir}/${program} SYMBOLIC)
    list(APPEND quorl_completion_files ${quorl_completion_dir}/${program})
  endif()
endforeach()
install(FILES ${quorl_completion_files}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The Python package as the build installed it for its interpreter
# (python/CMakeLists.txt), without what ties it to the build directory
# (pip's record of where it came from and of its files) and without
# byte code. Debian's python3 reads /usr/lib/python3/dist-packages; under
# another prefix, put PREFIX/lib/python3/dist-packages on PYTHONPATH.
set(QUORL_PYTHON_INSTALL_DIR lib/python3/dist-packages
    CACHE STRING "Where the Python package goes, below the prefix")
if(TARGET quorl-python)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/python-site/
          DESTINATION ${QUORL_PYTHON_INSTALL_DIR}
          PATTERN quorl.stamp EXCLUDE
          PATTERN direct_url.json EXCLUDE
          PATTERN RECORD EXCLUDE
          PATTERN REQUESTED EXCLUDE
          PATTERN INSTALLER EXCLUDE
          PATTERN __pycache__ EXCLUDE)
endif()

# The tests of the installed tree (tests/install) and of the package.
if(TARGET quorl_tests)
  target_compile_definitions(quorl_tests PRIVATE
    QUORL_INSTALL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORL_INSTALL_BUILD_DIR="${CMAKE_BINARY_DIR}"
    QUORL_CMAKE_COMMAND="${CMAKE_COMMAND}")
  if(TARGET quorl-python)
    target_compile_definitions(quorl_tests PRIVATE QUORL_PYTHON_PACKAGE=1)
  endif()
endif()
# The package's tests need dpkg-deb, dpkg and lintian; a sanitizer build makes
# no package to test.
if(TARGET quorl_tests AND NOT QUORL_SANITIZE)
  find_program(QUORL_DPKG_DEB dpkg-deb)
  find_program(QUORL_LINTIAN lintian)
  find_program(QUORL_DPKG dpkg)
  target_compile_definitions(quorl_tests PRIVATE
    QUORL_PACKAGE_TESTS=1
    QUORL_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
    QUORL_DPKG_DEB="${QUORL_DPKG_DEB}"
    QUORL_DPKG="${QUORL_DPKG}"
    QUORL_LINTIAN="${QUORL_LINTIAN}")
endif()
