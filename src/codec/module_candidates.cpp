#include "codec/module_candidates.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>

namespace quorvane {

std::vector<std::string> moduleCandidates(const std::string& fileName, const std::filesystem::path& chosen,
                                          const std::filesystem::path& installDir) {
  if (!chosen.empty()) return {chosen.string()};
  std::vector<std::string> out;
  auto add = [&out](std::string file) {
    if (std::find(out.begin(), out.end(), file) == out.end()) out.push_back(std::move(file));
  };
  // The folders the dynamic loader searches for the program's own libraries (LD_LIBRARY_PATH, its
  // run path, the system's folders), walked here with full paths: a bare name given to dlopen is
  // searched with the run path of whatever object calls it, which an interposed dlopen changes.
  if (void* program = dlopen(nullptr, RTLD_NOW)) {
    Dl_serinfo size{};
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
      std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
      auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
      *info = size;
      if (dlinfo(program, RTLD_DI_SERINFO, info) == 0)
        for (unsigned i = 0; i < info->dls_cnt; ++i)
          if (info->dls_serpath[i].dls_name && *info->dls_serpath[i].dls_name)
            add((std::filesystem::path(info->dls_serpath[i].dls_name) / fileName).string());
    }
    dlclose(program);
  }
  // The loader's cache of system libraries.
  add(fileName);
  if (!installDir.empty()) add((installDir / fileName).string());
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && program.has_parent_path()) add((program.parent_path() / fileName).string());
  return out;
}

std::string openFirstCandidate(const std::vector<std::string>& candidates,
                               const std::function<std::string(const std::string& file)>& open) {
  std::string reasons;
  for (const std::string& file : candidates) {
    std::string error = open(file);
    if (error.empty()) return "";
    if (!reasons.empty()) reasons += "; ";
    reasons += error;
  }
  return reasons.empty() ? "no candidate" : reasons;
}

void* openModuleSymbol(const std::string& file, const char* symbol, void** handle, std::string& error) {
  // RTLD_LOCAL: the object's symbols (and those of the libraries it brings) stay out of the
  // program's namespace; only the factory is looked up, by handle.
  *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!*handle) {
    const char* why = dlerror();
    error = why ? why : file + ": cannot be opened";
    return nullptr;
  }
  void* found = dlsym(*handle, symbol);
  if (!found) {
    dlclose(*handle);
    *handle = nullptr;
    error = file + ": no " + symbol + " in it";
  }
  return found;
}

void closeModule(void* handle) {
  if (handle) dlclose(handle);
}

}  // namespace quorvane
