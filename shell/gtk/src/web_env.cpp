#include "web_env.hpp"

#include <cstdlib>

namespace wf::desktop {

const std::array<EnvSetting, 5> kWindowEnvironment{{
    // The page is drawn without GPU compositing (the view's settings say so
    // too). This also spares the start-up probe for GPU buffer sharing, about a
    // fifth of a second on machines without a GPU.
    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
    // Nor does anything here draw with OpenGL: GTK skips its GLX probe at
    // display open and WebKit the GPU buffer renderer, and the window process
    // keeps about 6 MiB of the GL stack unloaded.
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    // Naming the GPU for the page process ourselves keeps WebKit from opening
    // an EGL display in the window process only to ask it which GPU that is:
    // that loads Mesa and its LLVM (about 20 MiB) for a window that never
    // renders on a GPU. No GPU device is named, so the page process draws as it
    // does on a machine without one.
    {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},
    // The page's JavaScript is interpreted, never compiled to machine code:
    // about 7 MiB less in the page process, and no writable executable memory
    // in the process that shows the vault.
    {"JSC_useJIT", "0"},
}};

std::vector<std::string> set_unset(std::span<const EnvSetting> settings) {
  std::vector<std::string> set;
  for (const auto& [name, value] : settings) {
    const std::string n(name);
    if (std::getenv(n.c_str()) != nullptr) continue;
    if (setenv(n.c_str(), std::string(value).c_str(), 0) == 0) set.push_back(n);
  }
  return set;
}

std::vector<char*> environment_without(char* const* envp, std::span<const std::string> names) {
  std::vector<char*> out;
  for (char* const* e = envp; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    bool ours = false;
    for (const auto& n : names) ours = ours || (eq != std::string_view::npos && name == n);
    if (!ours) out.push_back(*e);
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace wf::desktop
