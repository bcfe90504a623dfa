# The operator's window over the application core: the main window with the
# configuration tree's commands, and the program run with it. The dialogs
# and the detail frames come from their own libraries.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network)
set(_marlin_window_dir ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${_marlin_window_dir}/dialogs.cmake AND NOT TARGET marlin_ui_dialogs)
  include(${_marlin_window_dir}/dialogs.cmake)
endif()
if(EXISTS ${_marlin_window_dir}/frames.cmake AND NOT TARGET marlin_ui_frames)
  include(${_marlin_window_dir}/frames.cmake)
endif()
add_library(marlin_ui_window STATIC
  ${_marlin_window_dir}/Mainform.cpp
  ${_marlin_window_dir}/Tree_view.cpp
  ${_marlin_window_dir}/Tree_commands.cpp
  ${_marlin_window_dir}/Box_dialogs.cpp
  ${_marlin_window_dir}/Program_window.cpp
  ${_marlin_window_dir}/Single_instance.cpp)
set_target_properties(marlin_ui_window PROPERTIES AUTOMOC ON)
target_include_directories(marlin_ui_window PUBLIC ${_marlin_window_dir})
target_link_libraries(marlin_ui_window PUBLIC marlin_core marlin_config Qt6::Widgets Qt6::Network
  marlin_ui_dialogs marlin_ui_frames)
