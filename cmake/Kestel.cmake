# Helpers shared by the component CMakeLists.

# Installs what the calling folder builds into the private folder, except for the plug-ins and
# modules that tests, benchmarks and fuzzers build for themselves.
function(kestel_install_private name destination)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^(tests|bench|fuzz)(/|$)")
    return()
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${destination})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.ini)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.ini DESTINATION ${destination})
  endif()
endfunction()

# A picture plug-in: a shared library named <name>.so (no lib prefix) in bin/Formats/,
# with hidden visibility so that only the interface exports are seen.
function(kestel_picture_plugin name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${KESTEL_FORMATS_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE kestel_plugin_api kestel_platform)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(map ${PROJECT_SOURCE_DIR}/cmake/picture_plugin.map)
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
  endif()
  kestel_install_private(${name} ${KESTEL_INSTALL_PRIVATEDIR}/Formats)
endfunction()

# The format logic of a picture plug-in as a static library, so that its tests and fuzz harness
# call the very code the plug-in's thin exports call.
function(kestel_plugin_core name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC kestel_plugin_api kestel_platform)
endfunction()

# A library loaded at run time by path from bin/ (e.g. the archive-format module). Installed
# beside the programs with the description file of the same name when its folder has one.
function(kestel_runtime_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${KESTEL_BIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  kestel_install_private(${name} ${KESTEL_INSTALL_PRIVATEDIR})
endfunction()

# A GoogleTest executable registered with CTest.
function(kestel_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    # Discovery would start every test program under the emulator at build time: each runs
    # whole instead, under the emulator, when CTest runs.
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "KESTEL_BIN=${KESTEL_BIN_DIR};KESTEL_CORPUS=${KESTEL_CORPUS_DIR}")
    return()
  endif()
  # Discovery splits list-valued properties apart, so each variable rides in a property of its
  # own. Qt programs under test get QT_QPA_PLATFORM from scripts/test or set it themselves.
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KESTEL_BIN=${KESTEL_BIN_DIR}"
    ENVIRONMENT_MODIFICATION "KESTEL_CORPUS=set:${KESTEL_CORPUS_DIR}")
endfunction()

# Adds the folders of tests/, bench/ or fuzz/ that mirror a component of KESTEL_COMPONENTS
# (Qt components are there only when Qt was found); a component may have none.
function(kestel_add_mirror_dirs)
  foreach(dir IN LISTS KESTEL_COMPONENTS)
    # The Windows build holds what it ships; the host library serves the viewer and the tools,
    # which it leaves out.
    if(dir STREQUAL "host/picture" AND WIN32)
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Makes target depend on every picture plug-in, for programs that load them from Formats/.
function(kestel_depends_on_plugins target)
  foreach(plugin IN LISTS KESTEL_PICTURE_PLUGINS)
    add_dependencies(${target} ${plugin})
  endforeach()
endfunction()
