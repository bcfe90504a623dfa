# The operator's four dialogs: port settings,
# device selection, tag linking and the about box. Included by the window's
# CMake and, when that has not defined the library, by tests/ui_dialogs.
include_guard(GLOBAL)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
set(_marlin_dialogs_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(marlin_ui_dialogs STATIC
  ${_marlin_dialogs_dir}/Pc_portoptions.cpp ${_marlin_dialogs_dir}/Pc_portoptions.h
  ${_marlin_dialogs_dir}/Faddingdev.cpp ${_marlin_dialogs_dir}/Faddingdev.h
  ${_marlin_dialogs_dir}/Flinkopctag.cpp ${_marlin_dialogs_dir}/Flinkopctag.h
  ${_marlin_dialogs_dir}/Faboutprog.cpp ${_marlin_dialogs_dir}/Faboutprog.h)
set_target_properties(marlin_ui_dialogs PROPERTIES AUTOMOC ON)
target_include_directories(marlin_ui_dialogs PUBLIC ${_marlin_dialogs_dir})
target_link_libraries(marlin_ui_dialogs PUBLIC marlin_core Qt6::Widgets)
