#include "registration/addimagethread.h"

#include "mainwindow/mainwindow.h"

AddImageThread::AddImageThread(MainWindow* mainWindow)
    : QThread(nullptr)
    , mainWindow(mainWindow)
{
}

void AddImageThread::run()
{
    mainWindow->registerImage();
}
