#pragma once

#include <string>

#include "tests/app/program/program_rig.h"
#include "tests/app/program/screenshot_checks.h"

namespace halvo::test::program {

// A client started over a rig and logged in to a management server as a
// person logs in: the process, and its main window's id and place, which
// mainShown() looks up again (the window may still move).
class ServerLogin {
public:
    // False with the reason in *why.
    bool logIn(ProgramRig& rig, const Simulator& server, std::string* why) {
        return logInToServer(rig, client, server, [this] { return mainShown(); }, why);
    }
    bool mainShown() { return findMainWindow(client.pid(), kMainWindowMinWidth, kLoginDialogWidth, &main, &g); }

    ChildProcess client;
    std::string main;
    Geometry g;
};

}  // namespace halvo::test::program
