// The baseline of the dialog benchmark: the least a Motif program does to
// show a message dialog. It opens one application, maps one message dialog
// with a two-line message and waits in the event loop.
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include "program/tool_args.h"

int main(int argc, char** argv) {
    kiv::tool::checkFirst(argc, argv, "minimal_dialog", "usage: minimal_dialog     (on the display DISPLAY names)\n");
    XtAppContext app = nullptr;
    Widget shell = XtOpenApplication(&app, "Minimal", nullptr, 0, &argc, argv, nullptr,
                                     applicationShellWidgetClass, nullptr, 0);
    XtRealizeWidget(shell);
    Widget dialog = XmCreateMessageDialog(shell, const_cast<char*>("dialog"), nullptr, 0);
    XmString message = XmStringCreateLtoR(const_cast<char*>("A minimal dialog.\nTwo lines."),
                                          const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    XmString title = XmStringCreateLocalized(const_cast<char*>("minimal dialog"));
    XtVaSetValues(dialog, XmNmessageString, message, XmNdialogTitle, title, nullptr);
    XmStringFree(message);
    XmStringFree(title);
    XtManageChild(dialog);
    XtAppMainLoop(app);
    return 0;
}
