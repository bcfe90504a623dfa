# The detail frames of the operator's window and the panel that switches them.
# Included by the window's build and by the frames' tests (guarded there).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
set(_marlin_ui_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(marlin_ui_frames STATIC
  ${_marlin_ui_dir}/Report_list.cpp
  ${_marlin_ui_dir}/Signal_text.cpp
  ${_marlin_ui_dir}/Tag_source.cpp
  ${_marlin_ui_dir}/Signal_table_model.cpp
  ${_marlin_ui_dir}/Frcomportcnt.cpp
  ${_marlin_ui_dir}/Frdevofport.cpp
  ${_marlin_ui_dir}/Frsigofdev.cpp
  ${_marlin_ui_dir}/Frgroupcnt.cpp
  ${_marlin_ui_dir}/Frtagofgroup.cpp
  ${_marlin_ui_dir}/Frparoftag.cpp
  ${_marlin_ui_dir}/Detail_panel.cpp)
set_target_properties(marlin_ui_frames PROPERTIES AUTOMOC ON)
target_include_directories(marlin_ui_frames PUBLIC ${_marlin_ui_dir})
target_link_libraries(marlin_ui_frames PUBLIC marlin_core Qt6::Widgets)
