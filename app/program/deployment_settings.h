#pragma once

// The settings of the deployment the program is installed for: the cloud
// hosts the gateways send to and the root certificates their connections
// trust. They come from the JSON file named by HALVO_DEPLOYMENT; without
// the variable the built-in endpoints stay and no roots are added.
//
//   {"endpoints": {"businessCloudUrl": "https://host", ..., "port": 443},
//    "roots": [{"pattern": "*.cloud.example", "certificates": ["root.pem"]}],
//    "settings": {"statistics/endpoint": "https://stats.example", ...}}
//
// Every endpoint member is optional; a URL must be "https://" (a login's
// password travels to these hosts). A cloud URL is that and a host alone
// (an IPv6 address in brackets or bare; it is kept bare, as the gateways
// connect it), its port the "port" member; platformWebUrl is a full address
// and may hold its own port. Relative certificate paths are read
// from the file's folder; each holds one or more certificates (a bundle:
// all are trusted), and every one must read. A pattern that an earlier
// row's (or one already registered) covers, such as a repeated one, is of
// the wrong form: the store would refuse it. Each member of "settings" is
// one of the configuration's deployment values ("statistics/accessKeyId",
// "statistics/signingSecret", "statistics/endpoint", "update/packageName",
// "update/platform", "update/installerPublicKey", "device/cameraPublicKey",
// "device/recorderPublicKey") and its value a text; an empty text clears it.
// The two device keys are the PEM RSA public keys a camera's and a
// recorder's new password is encrypted with when an operator changes it.
// A file that cannot be read, or any member of the wrong form (an unknown
// setting or one that is no text among them), applies nothing: a
// half-applied deployment would send to a mix of hosts.
//
// Apply it before the first gateway context is built: they read the
// endpoints once. The settings go to the configuration, which is not open
// yet then: applying keeps them, and writeSettings() stores them once the
// configuration is open, before anything reads them; the device keys reach
// the device utilities after that, by applyDevicePublicKeys().

#include <QString>

class DeploymentSettings {
public:
    static constexpr const char* kVariable = "HALVO_DEPLOYMENT";

    // 0 when applied (or nothing is asked for), -1 with `why` otherwise.
    static int applyFromEnvironment(QString* why);
    static int applyFile(const QString& path, QString* why);
    // Stores the settings the applied files gave (a later file's value
    // replaces an earlier one's) and forgets them. 0 when every one is
    // stored; a failed one is logged by its name alone (the signing secret
    // never reaches a log) and the rest are still stored, -1 then.
    // Called on the main thread, as applyFile is.
    static int writeSettings();
    // Hands the configuration's camera and recorder public keys (those
    // stored now and at earlier starts) to the device utilities, which
    // encrypt device passwords with them. Called after writeSettings().
    static void applyDevicePublicKeys();
};
