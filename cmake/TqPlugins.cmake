# The platform's plugins on Linux (src/platform/linux/Plugin.h): shared libraries of our own that
# hold what the login window does not need, loaded by name the first time they are asked for. The
# loader finds them through the executable's run path: in the build tree the one folder every
# plugin is built into, once installed <libdir>/tqsuite beside the executable's folder (bin/..,
# whatever the prefix the package gives: a folder only root can write).
if(NOT WIN32)
  set(TQ_PLUGIN_DIR ${CMAKE_BINARY_DIR}/lib/tqsuite)
  set(TQ_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tqsuite)
  list(APPEND CMAKE_BUILD_RPATH ${TQ_PLUGIN_DIR})
  list(APPEND CMAKE_INSTALL_RPATH "\$ORIGIN/../${TQ_PLUGIN_INSTALL_DIR}")
endif()

# tq_platform_plugin(NAME SOURCES ... [LIBS ...]): lib<NAME>.so, plain C++ like the core, its own
# entry points (extern "C", default visibility) the only symbols it shows.
function(tq_platform_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF PREFIX "lib"
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                        LIBRARY_OUTPUT_DIRECTORY ${TQ_PLUGIN_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${P_LIBS} Threads::Threads)
  install(TARGETS ${name} LIBRARY DESTINATION ${TQ_PLUGIN_INSTALL_DIR} COMPONENT program)
endfunction()
