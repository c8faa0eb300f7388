/*
 * Calls the window's registerImage() once per start, without an event loop.
 */
#include "registration/addimagethread.h"

#include "mainwindow/mainwindow.h"

AddImageThread::AddImageThread(MainWindow* mainWindow)
    : QThread(nullptr)
    , m_mainWindow(mainWindow)
{
}

void AddImageThread::run()
{
    // The window must outlive this call.
    m_mainWindow->registerImage();
}
