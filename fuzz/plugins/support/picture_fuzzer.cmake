# kestel_picture_fuzzer(<plug-in> <export source> [libraries...]): the harness fuzz_<plug-in>
# from fuzz_<plug-in>.cpp, linked with the plug-in's own export source and core library, and
# its seed writer seeds_<plug-in>.cpp (built on the test fixtures), run after every link to
# fill <build>/fuzz/seeds/fuzz_<plug-in>.
include_guard(GLOBAL)

function(kestel_picture_fuzzer plugin exports)
  set(harness fuzz_${plugin})
  kestel_fuzzer(${harness} ${harness}.cpp ${PROJECT_SOURCE_DIR}/plugins/${plugin}/${exports})
  target_link_libraries(${harness} PRIVATE ${plugin}_core kestel_files ${ARGN})

  add_executable(seeds_${plugin} seeds_${plugin}.cpp)
  target_link_libraries(seeds_${plugin} PRIVATE kestel_testing)
  add_custom_command(TARGET ${harness} POST_BUILD
    COMMAND seeds_${plugin} ${CMAKE_BINARY_DIR}/fuzz/seeds/${harness})
  add_dependencies(${harness} seeds_${plugin})
endfunction()
