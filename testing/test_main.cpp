/*
 * Runs the GoogleTest suite with a Qt application object alive, a QApplication when TALVO_TEST_GUI
 * is defined.
 */
#include <gtest/gtest.h>

#ifdef TALVO_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
