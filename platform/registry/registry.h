#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A small hierarchical key store in files, with the key paths and value
// types of the Windows registry: the current user's keys under the user's
// configuration folder, the machine's under a settable system root. A key is
// a folder ("SOFTWARE\\Quorvex\\X" -> SOFTWARE/Quorvex/X), a value a file
// named after the value's name.
//
// Threads: any; each value is written whole (a rename), so readers see the
// old or the new value.

enum class RegistryHive { CurrentUser, LocalMachine };

// Roots: $XDG_CONFIG_HOME/Quorvex/HalvoClient/registry (~/.config when unset)
// for the user, /etc/xdg/Quorvex/HalvoClient/registry for the machine. An
// empty folder restores the default.
void setRegistryRoot(RegistryHive hive, const std::string& folder);
std::string registryRoot(RegistryHive hive);

// Each returns false when the key path or name is not a plain one ("",
// ".", "..", a "/"), the key or value is missing, has another type, or the
// file cannot be read or written.
bool readRegistryDword(RegistryHive hive, const std::string& subKey, const std::string& name, uint32_t* value);
bool readRegistryString(RegistryHive hive, const std::string& subKey, const std::string& name, std::string* value);
bool writeRegistryDword(RegistryHive hive, const std::string& subKey, const std::string& name, uint32_t value);
bool writeRegistryString(RegistryHive hive, const std::string& subKey, const std::string& name,
                         const std::string& value);
bool deleteRegistryValue(RegistryHive hive, const std::string& subKey, const std::string& name);

}  // namespace platform
