// Where a shared object of the library that is opened on first use (the media codec, the call
// media engine, the phone numbers) is looked for, and opening one candidate (also how the network
// layer opens libcurl, net/curl_library.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

// The files to try, in order: `chosen` alone when the host set one; else `fileName` in each folder
// the dynamic loader searches for the program (LD_LIBRARY_PATH, the program's run path, the
// system's folders), the bare file name (the loader's cache), `installDir` (when not empty), the
// program's folder.
std::vector<std::string> moduleCandidates(const std::string& fileName, const std::filesystem::path& chosen,
                                          const std::filesystem::path& installDir);

// Tries `open` on each candidate until one answers "" (opened); "" then, else every candidate's
// reason, joined with "; ".
std::string openFirstCandidate(const std::vector<std::string>& candidates,
                               const std::function<std::string(const std::string& file)>& open);

// dlopen of one candidate (RTLD_NOW | RTLD_LOCAL) and the address of `symbol` in it. On failure
// the object is closed again, the result is null and `error` says why.
void* openModuleSymbol(const std::string& file, const char* symbol, void** handle, std::string& error);

// dlclose of an object openModuleSymbol opened that is not kept.
void closeModule(void* handle);

}  // namespace quorvane
