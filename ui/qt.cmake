# The Qt window of korvex-update: the main window, the report, message and overview
# windows (library korvex_ui, also linked by the window tests) and the program itself.
# Included from ui/CMakeLists.txt once Qt 6 Widgets is found.

if(WIN32)
  set(KORVEX_UI_PLATFORM uMain_win.cpp uTaskbar_win.cpp)
else()
  set(KORVEX_UI_PLATFORM uMain_posix.cpp uTaskbar_posix.cpp)
endif()

add_library(korvex_ui STATIC
  uMain.h uMain.cpp
  uProtocol.h uProtocol.cpp
  uMessage.h uMessage.cpp
  uInfo.h uInfo.cpp
  uInitForms.h uInitForms.cpp
  uTaskbar.h
  ${KORVEX_UI_PLATFORM})
set_target_properties(korvex_ui PROPERTIES AUTOMOC ON)
target_include_directories(korvex_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(korvex_ui PUBLIC Qt6::Widgets korvex_uibase korvex_engine korvex_firmware)
if(WIN32)
  target_link_libraries(korvex_ui PUBLIC ole32)
endif()

add_executable(korvex-update main.cpp)
if(WIN32)
  # Manifest: the invoking user's rights, per-monitor DPI awareness v2, common controls v6.
  target_sources(korvex-update PRIVATE korvex-update.rc)
  set_target_properties(korvex-update PROPERTIES WIN32_EXECUTABLE ON)
endif()
target_link_libraries(korvex-update PRIVATE korvex_ui)
