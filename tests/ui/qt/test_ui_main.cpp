// The window tests run on Qt's offscreen platform: real widgets, no display needed.
#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVEX_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(KORVEX_TSAN)
// Qt's libraries are not built for ThreadSanitizer and synchronise in ways it cannot see;
// what they do inside themselves is left out. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}
#endif

int main(int argc, char* argv[]) {
    // The tests need no display and activate windows at will: that is the offscreen
    // platform, whatever the environment says.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
