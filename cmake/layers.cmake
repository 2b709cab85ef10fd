# Each library sees its own folder and the public headers of the libraries it
# links, nothing else. Includes are written from the repository root
# ("records/json.h"), so every folder gets an include root in the build tree
# that holds a link to that folder alone.

function(_orvel_link target link)
  get_filename_component(dir ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

# orvel_include_root(<target> <folder> [ROOT <name>] [PUBLIC_HEADERS <header>...])
#
# Without PUBLIC_HEADERS the whole folder is public. With them, only those
# headers reach the libraries above; the folder's own sources, and targets that
# link <target>_internal (its tests and fuzzers), see all of it, `internal/`
# included. A second library of a folder names a ROOT of its own, so each
# publishes only its own headers.
function(orvel_include_root target folder)
  cmake_parse_arguments(arg "" "ROOT" "PUBLIC_HEADERS" ${ARGN})
  if(NOT arg_ROOT)
    set(arg_ROOT ${folder})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${arg_ROOT})
  if(NOT arg_PUBLIC_HEADERS)
    _orvel_link(${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder})
    target_include_directories(${target} PUBLIC ${root})
    return()
  endif()
  file(REMOVE_RECURSE ${root})
  foreach(header ${arg_PUBLIC_HEADERS})
    _orvel_link(${CMAKE_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header})
  endforeach()
  # The folder's test helpers serve the tests of the layers above too.
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/tests)
    _orvel_link(${CMAKE_SOURCE_DIR}/${folder}/tests ${root}/${folder}/tests)
  endif()
  set(internal ${CMAKE_BINARY_DIR}/include/${folder}-internal)
  _orvel_link(${CMAKE_SOURCE_DIR}/${folder} ${internal}/${folder})
  target_include_directories(${target} PUBLIC ${root} PRIVATE ${internal})
  # Its tests reach what the library's own sources reach, the libraries it
  # links privately included.
  add_library(${target}_internal INTERFACE)
  target_include_directories(${target}_internal INTERFACE ${internal})
  target_link_libraries(${target}_internal INTERFACE ${target} $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
endfunction()

# orvel_unit_tests(<name> <library>...): tests/*_test.cpp of the current
# folder as one GoogleTest executable.
function(orvel_unit_tests name)
  if(NOT ORVEL_TESTS OR ORVEL_FUZZ)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  # A folder's tests see its private headers too.
  set(libraries ${ARGN})
  foreach(library ${ARGN})
    if(TARGET ${library}_internal)
      list(APPEND libraries ${library}_internal)
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${libraries} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ORVEL_ORACLE_DIR="${ORVEL_ORACLE_DIR}" ORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# orvel_fuzzers(<library> [SEEDS <file glob>]): fuzz/*.cpp of the current
# folder. The fuzz tree builds them; the test tree (ORVEL_FUZZ_TREE, see
# crdt/) runs each for a while from a fresh corpus of the seed files, and
# reports it skipped when the fuzz tree is not built.
function(orvel_fuzzers library)
  cmake_parse_arguments(arg "" "SEEDS" "" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(linked ${library})
  if(TARGET ${library}_internal)
    set(linked ${library}_internal)
  endif()
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    if(ORVEL_FUZZ)
      add_executable(${name} ${src})
      target_link_libraries(${name} PRIVATE ${linked})
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    elseif(ORVEL_TESTS AND ORVEL_FUZZ_TREE)
      set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-${name})
      set(seed "")
      if(arg_SEEDS)
        set(seed "cp ${arg_SEEDS} '${work}/corpus/' && ")
      endif()
      add_test(NAME fuzz.${name} COMMAND sh -c
        "[ -x '${ORVEL_FUZZ_TREE}/${folder}/${name}' ] || { echo 'fuzz tree not built'; exit 77; }; \
rm -rf '${work}' && mkdir -p '${work}/corpus' '${work}/artifacts' && ${seed}\
exec '${ORVEL_FUZZ_TREE}/${folder}/${name}' '${work}/corpus' -artifact_prefix='${work}/artifacts/' \
-max_total_time=20 -max_len=4096 -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1")
      set_tests_properties(fuzz.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
    endif()
  endforeach()
endfunction()

# orvel_test_support(<target> <folder>): the headers in <folder>/tests as an
# interface library, for the tests of the layers above that share them.
function(orvel_test_support target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${folder}-tests)
  _orvel_link(${CMAKE_SOURCE_DIR}/${folder}/tests ${root}/${folder}/tests)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${root})
endfunction()
