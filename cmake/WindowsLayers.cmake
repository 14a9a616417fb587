# The Windows layers: a separate CMake project per layer, cross-compiled with mingw-w64 as an
# ExternalProject inside the normal build, its test programs run under Wine.
include(ExternalProject)

find_program(TALVO_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TALVO_WINE)
  find_program(TALVO_WINE NAMES wine wine64 PATHS /usr/bin /usr/lib/wine)
endif()
find_program(TALVO_WINESERVER NAMES wineserver PATHS /usr/bin /usr/lib/wine)
find_program(TALVO_WINEBOOT NAMES wineboot PATHS /usr/bin /usr/lib/wine)

# One Wine prefix per test run, under the build folder: created fresh before the first Wine test,
# and its wineserver stopped after the last one.
set(TALVO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TALVO_WINE_ENV
  WINEPREFIX=${TALVO_WINEPREFIX}
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml=
  WINEARCH=win64)

# The prefix fixture is defined once, at the end of the top-level directory, so that packages in any
# directory can add Wine tests and the fixture carries all of their labels.
function(_talvo_define_wine_fixture)
  get_property(labels GLOBAL PROPERTY TALVO_WINE_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  set(env
    WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
    WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=
    WINEARCH=win64)
  add_test(NAME talvo_wine_prefix
    COMMAND sh -c "rm -rf \"$WINEPREFIX\" && \"$0\" -i && \"$1\" -w" ${TALVO_WINEBOOT} ${TALVO_WINESERVER})
  # Ends the prefix's wineserver (it lingers a few seconds after the last program); fine when none runs.
  add_test(NAME talvo_wine_stop COMMAND sh -c "\"$0\" -k; \"$0\" -w; true" ${TALVO_WINESERVER})
  set_tests_properties(talvo_wine_prefix PROPERTIES FIXTURES_SETUP talvo_wine ENVIRONMENT "${env}"
    TIMEOUT 600 LABELS "${labels}")
  set_tests_properties(talvo_wine_stop PROPERTIES FIXTURES_CLEANUP talvo_wine ENVIRONMENT "${env}"
    LABELS "${labels}")
endfunction()

get_property(talvo_wine_fixture_deferred GLOBAL PROPERTY TALVO_WINE_FIXTURE_DEFERRED)
if(NOT talvo_wine_fixture_deferred)
  set_property(GLOBAL PROPERTY TALVO_WINE_FIXTURE_DEFERRED ON)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _talvo_define_wine_fixture)
endif()

# talvo_add_windows_build(NAME SOURCE_DIR dir LABELS label...)
# Builds the project in dir with the mingw toolchain into ${CMAKE_BINARY_DIR}/windows/NAME; sets
# NAME_BINARY_DIR in the caller's scope.
function(talvo_add_windows_build name)
  cmake_parse_arguments(W "" "SOURCE_DIR" "LABELS" ${ARGN})
  set(binary_dir ${CMAKE_BINARY_DIR}/windows/${name})
  ExternalProject_Add(${name}
    SOURCE_DIR ${W_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DTALVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DTALVO_WERROR=${TALVO_WERROR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(${name}_BINARY_DIR ${binary_dir} PARENT_SCOPE)
endfunction()

# talvo_add_wine_test(NAME PROGRAM path.exe LABELS label... [TIMEOUT s])
# Runs a Windows test program under Wine (with the DISPLAY of the test environment), labelled wine.
function(talvo_add_wine_test name)
  cmake_parse_arguments(W "" "PROGRAM;TIMEOUT" "LABELS" ${ARGN})
  if(NOT W_TIMEOUT)
    set(W_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${TALVO_WINE} ${W_PROGRAM})
  set_tests_properties(${name} PROPERTIES
    LABELS "${W_LABELS};wine"
    FIXTURES_REQUIRED talvo_wine
    ENVIRONMENT "${TALVO_WINE_ENV}"
    TIMEOUT ${W_TIMEOUT})
  talvo_desktop_test(${name})
  # The prefix fixtures run with every label that needs them.
  set_property(GLOBAL APPEND PROPERTY TALVO_WINE_TEST_LABELS ${W_LABELS} wine)
endfunction()
