# Each subsystem folder declares its parts with tq_core_part / tq_gui_part. A part is a small
# static library; tqcore and tqgui are the static libraries that carry all of them, so a test
# links only the parts it exercises and a program links tqcore or tqgui.
set_property(GLOBAL PROPERTY TQ_CORE_PARTS "")
set_property(GLOBAL PROPERTY TQ_GUI_PARTS "")

# tq_core_part(NAME SOURCES ... [LIBS ...] [PARTS other parts it builds on])
function(tq_core_part name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;PARTS" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  # Core parts are plain C++: no Qt meta-object step.
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${P_PARTS} ${P_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TQ_CORE_PARTS ${name})
endfunction()

# tq_gui_part(NAME SOURCES ... [LIBS ...] [PARTS ...]) — Qt windows; links Qt Widgets.
function(tq_gui_part name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;PARTS" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${P_PARTS} ${P_LIBS} Qt6::Widgets Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TQ_GUI_PARTS ${name})
endfunction()

function(tq_assemble_core)
  get_property(parts GLOBAL PROPERTY TQ_CORE_PARTS)
  add_library(tqcore STATIC ${PROJECT_SOURCE_DIR}/src/platform/Version.cpp)
  target_include_directories(tqcore PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tqcore PUBLIC ${parts})
endfunction()

function(tq_assemble_gui)
  get_property(parts GLOBAL PROPERTY TQ_GUI_PARTS)
  add_library(tqgui STATIC ${PROJECT_SOURCE_DIR}/src/platform/Version.cpp)
  target_include_directories(tqgui PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tqgui PUBLIC ${parts} tqcore Qt6::Widgets)
endfunction()
