# What each cross-compiled Windows project (the win32/ folders) sets up after its project() line; built
# by cmake/WindowsLayers.cmake with cmake/mingw-w64.cmake as the toolchain. Sources include the Wine test
# support from the source root ("testing/wine/wine_check.h").
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_compile_options(-Wall -Wextra)
if(TALVO_WERROR)
  add_compile_options(-Werror)
endif()
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
include_directories(${TALVO_SOURCE_DIR})

# talvo_windows_channel_layer(): the plug-in side of the channel layer as the Linux build compiles it
# (plugin_client), and the Wine test host's side (wine_test_host: the real registrar handle of the
# window host, testing/wine/wine_test_host.h).
function(talvo_windows_channel_layer)
  set(client ${TALVO_SOURCE_DIR}/plugin_client)
  add_library(plugin_client STATIC
    ${client}/encodable_value.cpp ${client}/standard_codec.cpp ${client}/method_channel.cpp
    ${client}/event_channel.cpp ${client}/plugin_registrar.cpp)
  add_library(wine_test_host STATIC ${TALVO_SOURCE_DIR}/plugin_host/host_plugin_registrar.cpp)
  target_link_libraries(wine_test_host PUBLIC plugin_client)
endfunction()
