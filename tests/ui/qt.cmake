# Tests of the Qt window: real widgets on the offscreen platform (the test program sets
# QT_QPA_PLATFORM=offscreen for itself, and ctest sets it too), the real worker and the
# simulated logger on a pseudo-terminal.
korvex_add_test(NAME test_ui LABELS ui NO_MAIN TIMEOUT 600
                SOURCES test_ui_main.cpp test_main_window.cpp test_notifications.cpp test_windows.cpp
                LIBS korvex_ui korvex_sim)
target_compile_definitions(test_ui PRIVATE KORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The documentation's pictures of the window (not a test; needs an X server):
#   ninja ui_screenshot && xvfb-run -s "-screen 0 1024x768x24" tests/ui/ui_screenshot <source>/docs
add_executable(ui_screenshot EXCLUDE_FROM_ALL ui_screenshot.cpp)
target_link_libraries(ui_screenshot PRIVATE korvex_ui korvex_sim)
