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

# Debian wants its copyright file and a compressed changelog in the package's doc folder (named
# as a native package's, the version having no Debian revision).
set(KESTEL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/kestel)
string(TIMESTAMP KESTEL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/integrations/package/changelog.in
  ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${CMAKE_BINARY_DIR}/package/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog)
add_custom_target(kestel_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/integrations/package/copyright
  ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${KESTEL_DOCDIR})
# The README, the page on other programs and the archive description language's guide, as the
# README points users to them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/integrations.md DESTINATION ${KESTEL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/archive/resource/README.md DESTINATION ${KESTEL_DOCDIR}
  RENAME description-language.md)

# scripts/package: a .deb of the installed tree, its dependencies read from the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestel developers")
set(CPACK_PACKAGE_CONTACT "Kestel developers <kestel@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and page editor for game pictures and archives")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Kestel shows the pictures of game files page by page: Jagged Alliance STI,
Fallout FRM and RIX, Shadow Watch R16 and Gangsters sprites, through picture
plug-ins. It reads off pixel positions and colours, copies pages to the
clipboard and inserts or deletes pages where the format can be written.
.
The package also holds the console extractor Ostrak with the table-driven
archive module for WAD, PAK, GRP, SLF and similar archives, the converter
kestel-convert (pictures to PNG and back, thumbnails), a desktop entry, MIME
types and a thumbnailer for file managers, and a Qt image-format plug-in
through which any Qt program opens these pictures.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_post_build.cmake)
include(CPack)
