# talvo_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib... LABELS label... [GUI] [ENV VAR=VALUE...] [TIMEOUT s]
#                 [LAUNCHER command...])
# One ctest entry per test executable, labelled with its package and the real environment it needs
# (x11, audio, keyring, service, wine). GUI tests get a QApplication, others a QCoreApplication.
# LAUNCHER runs the executable, e.g. inside `scripts/test-env --postgres`.
function(talvo_add_gtest name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;LAUNCHER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Test code is glue around the optimised libraries it tests; unoptimised, its gtest- and
  # coroutine-heavy files build in about 60 % of the time.
  if(NOT TALVO_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(T_GUI)
    target_link_libraries(${name} PRIVATE talvo_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE talvo_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen" ${T_ENV})
  if("x11" IN_LIST T_LABELS)
    set(env ${T_ENV})  # uses the DISPLAY that scripts/test-env exports
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if("x11" IN_LIST T_LABELS OR "audio" IN_LIST T_LABELS)
    talvo_desktop_test(${name})
  elseif("keyring" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK keyring)
  endif()
endfunction()

# talvo_desktop_test(NAME...): tests that share the display (focus, clipboard, synthetic keys, the
# layout, the accessibility tree; Wine's windows) or the virtual microphone run one after another:
# one lock for each, taken from the test's labels. They mostly wait for the desktop, so they run
# beside the offscreen tests, and they go first whenever their lock is free, as their chain is the
# longest. The installed application (e2e) also signs in with the keyring.
function(talvo_desktop_test)
  foreach(name ${ARGN})
    get_test_property(${name} LABELS labels)
    set(locks)
    if("x11" IN_LIST labels OR "wine" IN_LIST labels)
      list(APPEND locks display)
    endif()
    if("audio" IN_LIST labels)
      list(APPEND locks microphone)
    endif()
    if("e2e" IN_LIST labels OR "keyring" IN_LIST labels)
      list(APPEND locks keyring)
    endif()
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}" COST 1000)
  endforeach()
endfunction()

# talvo_add_benchmark(NAME SOURCES ... LIBS ...): Google Benchmark executables, built but not run by ctest.
function(talvo_add_benchmark name)
  if(NOT TALVO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
endfunction()

# talvo_precompile_qt(TARGET...): precompiles the common Qt/QCoro headers for big widget libraries;
# it saves about a quarter of each file's compile time. Off with -DTALVO_PCH=OFF.
option(TALVO_PCH "Precompiled headers for the large Qt libraries" ON)
function(talvo_precompile_qt)
  if(NOT TALVO_PCH)
    return()
  endif()
  foreach(target ${ARGN})
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/qt_widgets.h>")
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # ccache can only cache files built against a PCH without its timestamp
      target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
    endif()
  endforeach()
endfunction()
