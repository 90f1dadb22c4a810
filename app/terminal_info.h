#pragma once

#include <string>

// The description of this client installation that the usage statistics,
// the login dialogs, the pipe manager and the message push are given. The
// identity fields stay those of the Windows client, since peers key on them;
// OS name, version and build are this machine's.
struct TerminalInfo {
    std::string osType = "Windows";
    std::string platformCode = "WIN";
    std::string osName;
    std::string osVersion;
    std::string osBuild;
    std::string appName;
    std::string appVersion;
    std::string clientType;
    std::string terminalId;
    std::string reserved;
    std::string clientModel = "HalvoSystem_Windows";
};
