/*
 * Sets up a throwaway apache2 whose pages, password entry, configuration and logs share one
 * temporary folder. The pages and the password entry do not depend on the port, so start() writes
 * them once, then gives startOnOwnPort a callback that writes the configuration and launches the
 * server for each port tried. A failed check leaves its reason in error_ and ends the start.
 */
#include "tests/support/digest_web_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/free_port.h"

namespace halvo::test {

namespace {

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kModules = "/usr/lib/apache2/modules/";

// Makes every folder of `relative` below `root`, readable by the server's user.
void makeFolders(const std::string& root, const std::string& relative) {
    size_t at = 0;
    // For "stream/video/h264" this makes "stream", then "stream/video"; the last part is the file
    // itself. mkdir's failure on an existing folder is ignored, so files can share folders.
    while ((at = relative.find('/', at)) != std::string::npos) {
        mkdir((root + "/" + relative.substr(0, at)).c_str(), 0755);
        ++at;
    }
}

}  // namespace

bool DigestWebServer::available() { return access(kApache, X_OK) == 0; }

bool DigestWebServer::start(const std::string& user, const std::string& password,
                            const std::map<std::string, std::string>& files, bool queryHack) {
    if (!available()) {
        error_ = "no apache2";
        return false;
    }
    // The server drops to nobody: everything it reads must be world-readable.
    chmod(dir_.path().c_str(), 0755);
    const std::string www = dir_.file("www");
    mkdir(www.c_str(), 0755);
    for (const auto& [path, content] : files) {
        makeFolders(www, path);
        std::ofstream(www + "/" + path) << content;
        chmod((www + "/" + path).c_str(), 0644);
    }
    // The input carries no newline, which would change the hash. md5sum prints 32 hex digits
    // before the input's name, hence the cut to 32 characters below.
    const CommandResult ha1 = runCommand({"md5sum"}, user + ":" + kRealm + ":" + password);
    if (ha1.exitCode != 0 || ha1.out.size() < 32) {
        error_ = "md5sum";
        return false;
    }
    std::ofstream(dir_.file("htdigest")) << user << ":" << kRealm << ":" << ha1.out.substr(0, 32) << "\n";
    chmod(dir_.file("htdigest").c_str(), 0644);
    // Each try writes the configuration for its own port.
    port_ = startOnOwnPort(process_, [&](int port) {
        const std::string m = kModules;
        std::ofstream conf(dir_.file("httpd.conf"));
        conf << "ServerRoot " << dir_.path() << "\nListen 127.0.0.1:" << port << "\nServerName 127.0.0.1\n"
             << "PidFile " << dir_.file("httpd.pid") << "\nDefaultRuntimeDir " << dir_.path() << "\n"
             << "ErrorLog " << dir_.file("error.log") << "\nUser nobody\nGroup nogroup\n";
        for (const char* module : {"mpm_event", "authz_core", "authn_core", "authn_file", "authz_user",
                                   "auth_digest", "setenvif"}) {
            conf << "LoadModule " << module << "_module " << m << "mod_" << module << ".so\n";
        }
        conf << "KeepAlive On\nDocumentRoot " << www << "\n";
        if (queryHack) conf << "SetEnvIf Request_URI \"^/stream\" AuthDigestEnableQueryStringHack=On\n";
        conf << "<Location \"/stream\">\n AuthType Digest\n AuthName \"" << kRealm
             << "\"\n AuthDigestProvider file\n AuthUserFile " << dir_.file("htdigest")
             << "\n Require valid-user\n</Location>\n";
        // Flushes the buffered text, so that apache2 reads a complete file.
        conf.close();
        // -DFOREGROUND keeps apache2 from detaching, so the pid in process_ stays that of the
        // server whose listening socket startOnOwnPort looks for.
        if (process_.start({kApache, "-f", dir_.file("httpd.conf"), "-DFOREGROUND"}, dir_.file("out.log"))) return true;
        error_ = "apache2 did not start";
        return false;
    });
    if (port_ < 0) {
        if (error_.empty()) error_ = "apache2 does not listen; see " + dir_.file("error.log");
        return false;
    }
    return true;
}

}  // namespace halvo::test
