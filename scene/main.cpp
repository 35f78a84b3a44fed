// The player's process entry: builds the one application object, creates
// it, runs it and tears down what is left, in that order.
#include <qf_host_api.h>
#include <sys/prctl.h>
#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "Engine/Log.h"
#include "Quillfern.h"

int RunApplicationMain(HINSTANCE instance, const char* commandLine)
{
    std::string line = commandLine ? commandLine : "";
    // The landscape application.
    CQuillfern* app = new CQuillfern(line);
    if (!app->CheckDisplay()) {
        delete app;
        return 1;
    }
    int exitCode = 0;
    const HRESULT created = app->CreateApplication(instance);
    if (SUCCEEDED(created))
        exitCode = app->RunApplication();
    else if (created != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
        exitCode = 1;  // a start that failed (its message box was shown) ends with an error

    if (app->m_pd3dDevice && app->m_bResetBeforeRelease && app->m_pPresentParamsArray)
        app->m_pd3dDevice->Reset(app->m_pPresentParamsArray);
    ShowWindow(app->m_hMainWnd, SW_HIDE);
    UpdateWindow(app->m_hMainWnd);
    LogPrint("Release m_pd3dDevice\n");
    if (app->m_pd3dDevice) {
        app->m_pd3dDevice->Release();
        app->m_pd3dDevice = nullptr;
    }
    LogPrint("Release m_pD3D\n");
    if (app->m_pD3D) {
        app->m_pD3D->Release();
        app->m_pD3D = nullptr;
    }
    DestroyWindow(app->m_hMainWnd);
    delete app;
    return exitCode;
}

int main(int argc, char** argv)
{
    // A screensaver host hands over its window (and ends the run by signal);
    // its switches are the host's, not the player's.
    unsigned long hostWindow = 0;
    if (QfTakeHostSwitches(&argc, argv, std::getenv("XSCREENSAVER_WINDOW"), &hostWindow) != QF_HOST_NONE) {
        QfSetHostWindow(hostWindow);
        // Started for a host (or by the screensaver entry for one): ends
        // with the process that started it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
    QfCloseWindowsOnSignals();
    // The command line as the Windows entry receives it: the arguments
    // after the program name, joined by blanks.
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return RunApplicationMain(GetModuleHandleA(nullptr), line.c_str());
}
