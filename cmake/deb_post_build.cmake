# Run by CPack after it has written the .deb (CPACK_POST_BUILD_SCRIPTS). CPack gives the package
# postinst and postrm scripts calling ldconfig whenever a shared object lies in a folder of
# /usr/lib (here the archive modules in /usr/lib/kestel/), yet the package ships no public
# library: the scripts are taken out again, so that it carries no maintainer scripts at all.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    set(path ${tree}/DEBIAN/${script})
    if(NOT EXISTS ${path})
      continue()
    endif()
    # Only CPack's own ldconfig call may go; anything else in the script is kept and stops here.
    file(READ ${path} text)
    string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|[ \t\n]" "" rest "${text}")
    if(NOT rest STREQUAL "")
      message(FATAL_ERROR "${script} of ${deb} holds more than CPack's ldconfig call:\n${text}")
    endif()
    file(REMOVE ${path})
  endforeach()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
