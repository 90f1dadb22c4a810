#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/file/file_entry.h"

namespace kutil::file {

// File and path functions. Paths are the file system's bytes (UTF-8) and
// split on '/'; no function throws for a missing file or a failed call.

// A copy of `name` without the characters / \ : * ? " < > | (removed, not
// replaced), so that it can serve as a file name on any system.
std::string sanitizeFileName(const std::string& name);

// `path` when nothing exists under it, else the first free one of
// stem "(" n ")" extension for n = 1, 2, ...: the extension starts at the
// first '.' of the name (cam.tar.gz gives cam(1).tar.gz).
std::string uniqueFileName(const std::string& path);
// The same, a name for which `taken` answers true counting as existing too
// (one handed out whose file is not written yet).
std::string uniqueFileName(const std::string& path, const std::function<bool(const std::string&)>& taken);

// The text after the last '/'; the whole path without one.
std::string fileNameOf(const std::string& path);
// The text before and after the last '/' (which belongs to neither); without
// one, an empty directory and the whole path as the name.
PathParts splitPath(const std::string& path);

// True when something (file or directory) exists under `path`.
bool exists(const std::string& path);
// Deletes a file (not a directory); true when it was deleted.
bool removeFile(const std::string& path);
// Deletes the plain files directly inside `dir`; subfolders and their
// contents stay. False when `dir` is empty or cannot be listed, or when any
// deletion failed.
bool removeFilesIn(const std::string& dir);
// Free bytes of the volume holding `dir` (all of them, the part kept for
// root included); 0 when the volume cannot be queried.
uint64_t freeDiskSpace(const std::string& dir);

// Fills `out` (size, creation time, name, type); false, and `out` untouched,
// when the file cannot be queried.
bool getFileInfo(const std::string& path, FileEntry& out);
// The same, 0 on success and -1 on failure.
int getFileInfo(const std::string& path, FileEntry* out);

}  // namespace kutil::file
