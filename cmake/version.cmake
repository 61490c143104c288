# The one version of quorl and its companion programs is the project
# version of the top CMakeLists.txt. quorl_write_version(VERSION DIR)
# writes it for the code: DIR/quorl/version.h for C++ (the text, the
# number of quorl's banner and the word of the product header, version
# times 100) and DIR/quorl_version.py for the Python package.
set(quorl_version_templates ${CMAKE_CURRENT_LIST_DIR})
function(quorl_write_version version dir)
  # MAJOR.MM: quorl prints it with two decimals and stores it times 100.
  if(NOT version MATCHES "^([0-9]+)\\.([0-9][0-9])$")
    message(FATAL_ERROR "version ${version} is not MAJOR.MM (two digits "
                        "after the point)")
  endif()
  math(EXPR word "${CMAKE_MATCH_1} * 100 + ${CMAKE_MATCH_2}")
  set(QUORL_VERSION_TEXT ${version})
  set(QUORL_VERSION_WORD ${word})
  configure_file(${quorl_version_templates}/version.h.in
                 ${dir}/quorl/version.h @ONLY)
  configure_file(${quorl_version_templates}/version.py.in
                 ${dir}/quorl_version.py @ONLY)
endfunction()
