#include "codec/media_codec_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <mutex>

#include "platform/media_codec_location.h"
#include "platform/system_log.h"

#ifndef QOR_MEDIA_CODEC_INSTALL_DIR
#define QOR_MEDIA_CODEC_INSTALL_DIR ""
#endif

namespace quorvane {
namespace {

struct LoadState {
  std::once_flag once;
  const MediaCodec* codec = nullptr;
  std::string reason;
};

LoadState& loadState() {
  static LoadState s;
  return s;
}

}  // namespace

MediaCodecLoader::Opened MediaCodecLoader::open(const std::string& file, int abiVersion) {
  // RTLD_LOCAL: the object's symbols (and those of the libraries it brings) stay out of the
  // program's namespace; only the factory is looked up, by handle.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return {nullptr, why ? why : file + ": cannot be opened"};
  }
  auto factory = reinterpret_cast<MediaCodecFactory>(dlsym(handle, kMediaCodecFactoryName));
  if (!factory) {
    dlclose(handle);
    return {nullptr, file + ": no " + kMediaCodecFactoryName + " in it"};
  }
  const MediaCodec* codec = factory(abiVersion);
  if (!codec) {
    dlclose(handle);
    return {nullptr, file + ": does not offer interface version " + std::to_string(abiVersion)};
  }
  return {codec, ""};
}

std::vector<std::string> MediaCodecLoader::candidates() {
  std::filesystem::path chosen = platform::MediaCodecLocation::take();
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
            add((std::filesystem::path(info->dls_serpath[i].dls_name) / kMediaCodecFileName).string());
    }
    dlclose(program);
  }
  // The loader's cache of system libraries.
  add(kMediaCodecFileName);
  const std::filesystem::path installDir = QOR_MEDIA_CODEC_INSTALL_DIR;
  if (!installDir.empty()) add((installDir / kMediaCodecFileName).string());
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && program.has_parent_path()) add((program.parent_path() / kMediaCodecFileName).string());
  return out;
}

const MediaCodec* MediaCodecLoader::shared() {
  LoadState& s = loadState();
  std::call_once(s.once, [&s] {
    std::string reasons;
    for (const std::string& file : candidates()) {
      Opened opened = open(file);
      if (opened.codec) {
        s.codec = opened.codec;
        return;
      }
      if (!reasons.empty()) reasons += "; ";
      reasons += opened.error;
    }
    s.reason = "the media codec cannot be opened, pictures and video are unavailable: " + reasons;
    platform::systemLog("#media " + s.reason);
  });
  return s.codec;
}

std::string MediaCodecLoader::failureReason() {
  // Written only inside the call_once of shared(); read after it, which the once flag orders.
  shared();
  return loadState().reason;
}

}  // namespace quorvane
