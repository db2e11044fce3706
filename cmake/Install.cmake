# The programs go into the private folder beside Formats/ and the modules; bin/ holds relative
# links to them, so the tree can be moved or staged (DESTDIR) as a whole. Each program finds
# its plug-ins from its resolved path, never from the link's.
set(KESTEL_INSTALLED_PROGRAMS)
foreach(program Kestel Ostrak kestel-convert)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${KESTEL_INSTALL_PRIVATEDIR})
    list(APPEND KESTEL_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()

file(RELATIVE_PATH KESTEL_BIN_TO_PRIVATE /${CMAKE_INSTALL_BINDIR} /${KESTEL_INSTALL_PRIVATEDIR})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  foreach(program ${KESTEL_INSTALLED_PROGRAMS})
    file(REMOVE \"\${bin}/\${program}\")
    file(CREATE_LINK \"${KESTEL_BIN_TO_PRIVATE}/\${program}\" \"\${bin}/\${program}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${bin}/\${program}\")
  endforeach()
")
