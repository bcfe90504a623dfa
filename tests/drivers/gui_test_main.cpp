// Test entry with the host's QApplication, as the program provides it to the
// plug-ins. Run under QT_QPA_PLATFORM=offscreen.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the program outside ctest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
