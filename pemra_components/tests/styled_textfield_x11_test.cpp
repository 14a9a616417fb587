// The text field against a real X server, whose clipboard can be owned by nobody.
#include "pemra_components/styled_textfield.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace talvo;

// Empties the clipboard's ownership over a separate connection, then tries both paste shortcuts;
// neither may alter the model.
TEST(StyledTextfieldOnX11, PastingWhileNobodyOwnsTheClipboardChangesNothing)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X server (run inside scripts/test-env)";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    // An owner of None leaves the selection unowned. Xlib buffers requests, so XSync sends this
    // one and waits until the server has handled it, before the field is created.
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), None, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);

    TextEditingModel model(QStringLiteral("bleibt"));
    StyledTextfieldOptions options;
    options.maxLines = std::nullopt; // the multi-line editor
    StyledTextfield field(&model, options);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.textEdit()->setFocus();
    QTest::keyClick(field.textEdit(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field.textEdit(), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(model.text(), QStringLiteral("bleibt"));
}
